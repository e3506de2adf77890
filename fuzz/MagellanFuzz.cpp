// The Magellan reply collector: lines end at line feeds, carriage returns are left out, a
// version line or a command's END/UNA line ends the wait, and what is kept stays bounded.
#include "FuzzSupport.h"
#include "gps/maggps.h"
#include "util/GpsStrings.h"
#include "ui/ApplicationWait.h"

namespace {

bool Ends(const std::string& line) {
    if (line.compare(0, 8, "$PMGNVER") == 0) return true;
    return line.compare(0, 8, "$PMGNCMD") == 0 &&
           (line.find(",END") != std::string::npos || line.find(",UNA") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TMagellanLink link{ui::ApplicationWait()};
    link.PartialLine.clear();
    link.ClearReplies();
    link.AwaitingReply = true;
    for (std::size_t i = 0; i < size; ++i) link.TakeReplyByte(data[i]);

    // The same lines cut by hand.
    std::vector<std::string> lines;
    std::string partial;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(partial);
            partial.clear();
        } else {
            partial.push_back(c);
        }
    }
    bool ended = false;
    for (const auto& line : lines) ended = ended || Ends(line);
    FUZZ_CHECK(link.AwaitingReply == !ended);
    FUZZ_CHECK(link.PartialLine == partial.substr(0, MaxPartialLineBytes));
    FUZZ_CHECK(link.ReplyLines.size() <= lines.size());
    // The newest lines are the ones kept.
    for (std::size_t k = 0; k < link.ReplyLines.size(); ++k)
        FUZZ_CHECK(link.ReplyLines[link.ReplyLines.size() - 1 - k] == lines[lines.size() - 1 - k]);
    std::size_t kept = 0;
    for (const auto& line : link.ReplyLines) {
        FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
        kept += line.size();
        (void)GetField(line, 1, "");
    }
    if (link.ReplyLines.size() > 1) FUZZ_CHECK(kept <= MaxReplyLinesBytes);
    return 0;
}
