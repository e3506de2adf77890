/*
 * Makes events by passing both flags unchanged to MakePortableEvent.
 */
#include "platform/Backend.h"

namespace plat {

std::shared_ptr<KernelObject> MakeEvent(bool manualReset, bool initialState) {
    return MakePortableEvent(manualReset, initialState);
}

}  // namespace plat
