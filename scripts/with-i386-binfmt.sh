#!/usr/bin/env bash
# Runs a command where 32-bit x86 programs can start. Some kernels are built without IA-32
# support, so Wine's 32-bit loader (and with it every 32-bit Windows test) cannot run there.
# The command then runs in a user namespace of its own whose binfmt_misc hands 32-bit ELF
# programs to qemu-user: the machine's own binfmt settings are never touched, and everything
# ends with the command. Where the loader runs as it is, the command runs as it is.
set -euo pipefail
loader="${QUORVANE_WINE32_LOADER:-/usr/lib/wine/wine}"
qemu="${QUORVANE_QEMU_I386:-/usr/bin/qemu-i386-static}"

if [ "${1:-}" = "--inside" ]; then
  shift
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  # Any i386 ELF executable or shared object: magic and mask as qemu-user registers them.
  # F: the interpreter is opened now, so it works whatever the program's root sees later.
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
    > /proc/sys/fs/binfmt_misc/register
  export QUORVANE_I386_EMULATED=1
  exec "$@"
fi

if "$loader" --version >/dev/null 2>&1 || [ ! -x "$qemu" ] || ! command -v unshare >/dev/null; then
  exec "$@"
fi
if unshare --user --map-root-user --mount true 2>/dev/null; then
  exec unshare --user --map-root-user --mount bash "${BASH_SOURCE[0]}" --inside "$@"
fi
echo "with-i386-binfmt.sh: no user namespace here; 32-bit programs stay unable to run" >&2
exec "$@"
