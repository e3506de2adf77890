// How much CPU one unanswered Magellan exchange costs: the whole process (the UI thread's
// reply wait and the port's three workers) over the 2000 ms the exchange waits. The port is a
// pseudo-terminal whose far side stays silent, named through a private Wine prefix; a second
// figure has the port closed, so only the wait itself runs.
#include <cstdio>
#include <string>

#include "WaitBench.h"
#include "app/forms/Unit1.h"
#include "gps/maggps.h"

int main() {
    testsupport::SilentPortPrefix prefix;
    CreateForms();
    TCommPort& port = *fmMainform->cp1;
    port.OnDataAvail = nullptr;
    port.SetComNumber(cnCOM1);
    port.SetBaudRate(br4800);

    auto exchange = [] { return !fmMainform->Search->Magellan.GetMagellanVersion().empty(); };
    testsupport::MeasureWait("closed port:", exchange);
    if (!port.Open()) {
        std::fprintf(stderr, "cannot open the pseudo-terminal\n");
        return 1;
    }
    for (int i = 1; i <= 3; ++i)
        testsupport::MeasureWait("open port, silent line, run " + std::to_string(i) + ":",
                                 exchange);
    port.Close();
    DestroyForms();
    return 0;
}
