#include "app/search/SwitchToNmea.h"

#include <chrono>
#include <deque>
#include <optional>

#include "commport/SerialLine.h"
#include "app/search/QuickSearch.h"
#include "app/search/SearchContext.h"
#include "gps/BinaryFrames.h"
#include "gps/StreamLexer.h"
#include "gps/ReceiverSwitch.h"
#include "ui/Application.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A receiver answers a message within moments; its output of the second may be on the line
// first. As long as a Magellan receiver is given for its version answer.
constexpr milliseconds AnswerWait{2000};
// After the switch: receivers send a burst a second, so two bursts' time and more.
constexpr milliseconds ConfirmWait{5000};
constexpr int SentencesToConfirm = 2;
constexpr milliseconds LookEvery{50};

// The talk with the receiver at the rate it was heard at: what it sends is cut by the stream
// lexer into frames of its protocol and NMEA sentences, whatever comes first. Every byte read
// goes to the lexer, and whole frames wait in turn for the next look, so that a frame that
// shares a read with the one awaited is not lost. A frame that began before the latest message
// went out cannot answer that message, and is dropped.
class TExchange {
public:
    TExchange(TSerialLine& line, const std::atomic<bool>& cancelled,
              const std::function<void()>& serve, ev::SwitchEnded& result)
        : line_(line), cancelled_(cancelled), serve_(serve), result_(result) {}

    // Sends a message and records it; false when the port would not take it.
    bool Send(const std::string& name, const std::string& bytes) {
        // What is already here came before the message: read it, so that it is not taken for
        // an answer.
        for (;;) {
            const TSerialLine::Read got = line_.ReadWaiting(buffer_, sizeof buffer_);
            if (!got.ok) return false;
            Take(got.count);
            if (!got.more) break;
        }
        frames_.clear();
        sentAt_ = taken_;
        result_.Sent.push_back({name, bytes, TSwitchAnswer::None});
        return line_.Write(bytes);
    }
    void Answered(TSwitchAnswer answer) { result_.Sent.back().Answer = answer; }

    // Reads until `frame` says a frame was the one awaited, `enough` holds, `limit` passes,
    // a cancel comes or the port fails. True when a frame or `enough` ended it.
    bool Await(milliseconds limit, const std::function<bool(TBinaryProtocol, const std::string&)>& frame,
               const std::function<bool()>& enough = {}) {
        const auto start = Clock::now();
        for (;;) {
            while (!frames_.empty()) {
                const TFrame f = std::move(frames_.front());
                frames_.pop_front();
                if (frame && frame(f.Protocol, f.Bytes)) return true;
            }
            if (enough && enough()) return true;
            if (cancelled_) return false;
            const TSerialLine::Read got = line_.ReadWaiting(buffer_, sizeof buffer_);
            if (!got.ok) return false;
            Take(got.count);
            if (got.count > 0) continue;
            if (Clock::now() - start >= limit) return enough && enough();
            ui::Application().WaitForWork(static_cast<int>(LookEvery.count()));
            serve_();
        }
    }

    int Sentences() const { return sentences_; }
    bool Cancelled() const { return cancelled_.load(); }

private:
    struct TFrame {
        TBinaryProtocol Protocol;
        std::string Bytes;
    };

    void Take(std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            ++taken_;
            lexer_.Feed(&buffer_[k], 1);
            // Frames as they complete; sentences as the lexer hands them on.
            TLexToken t;
            while (lexer_.Next(t))
                if ((t.Kind == TLexKind::Sentence || t.Kind == TLexKind::Proprietary) &&
                    t.Sentence().Checked())
                    ++sentences_;
            const TLexToken* frame = lexer_.JustCompleted();
            if (!frame || taken_ - frame->Text.size() < sentAt_) continue;
            frames_.push_back({frame->Protocol, frame->Text});
        }
    }

    TSerialLine& line_;
    const std::atomic<bool>& cancelled_;
    const std::function<void()>& serve_;
    ev::SwitchEnded& result_;
    std::uint8_t buffer_[1024];
    TStreamLexer lexer_;
    int sentences_ = 0;  // with a valid checksum
    std::deque<TFrame> frames_;
    std::uint64_t taken_ = 0;   // bytes read in this exchange
    std::uint64_t sentAt_ = 0;  // bytes read when the latest message went out
};

// An acknowledgement or refusal of the UBX message of `cls` and `id`.
TSwitchAnswer AwaitUbxAnswer(TExchange& talk, std::uint8_t cls, std::uint8_t id) {
    TSwitchAnswer answer = TSwitchAnswer::None;
    talk.Await(AnswerWait, [&](TBinaryProtocol protocol, const std::string& bytes) {
        if (protocol != TBinaryProtocol::Ubx) return false;
        const auto message = ubx::Read(bytes);
        if (!message) return false;
        switch (ubx::AnswerTo(*message, cls, id)) {
            case ubx::TAnswer::Ack: answer = TSwitchAnswer::Acknowledged; return true;
            case ubx::TAnswer::Nak: answer = TSwitchAnswer::Refused; return true;
            case ubx::TAnswer::None: return false;
        }
        return false;
    });
    talk.Answered(answer);
    return answer;
}

// u-blox: the version first, for the generation and so the message it knows; the port's own
// settings next, so that only its output protocols change. Nothing is set on a receiver that
// answered neither poll: its port, rate and protocols would be guesses, and --save would make
// them last.
void SwitchUbx(TExchange& talk, bool save, ev::SwitchEnded& r) {
    if (!talk.Send("UBX-MON-VER", ubx::VersionPoll())) return;
    bool versionAnswered = false;
    talk.Await(AnswerWait, [&](TBinaryProtocol protocol, const std::string& bytes) {
        const auto message = protocol == TBinaryProtocol::Ubx ? ubx::Read(bytes) : std::nullopt;
        if (!message || message->Class != ubx::ClassMon || message->Id != ubx::MonVer) return false;
        const auto version = ubx::ReadVersion(message->Payload);
        if (!version) return false;
        versionAnswered = true;
        r.Generation = version->Generation;
        r.Version = version->Software + (version->Hardware.empty() ? "" : ", " + version->Hardware);
        talk.Answered(TSwitchAnswer::Answered);
        return true;
    });
    if (talk.Cancelled()) return;

    if (!talk.Send("UBX-CFG-PRT (poll)", ubx::PortPoll())) return;
    std::optional<std::string> polled;
    talk.Await(AnswerWait, [&](TBinaryProtocol protocol, const std::string& bytes) {
        const auto message = protocol == TBinaryProtocol::Ubx ? ubx::Read(bytes) : std::nullopt;
        if (!message) return false;
        if (message->Class == ubx::ClassCfg && message->Id == ubx::CfgPrt &&
            ubx::PortOf(message->Payload) >= 0) {
            polled = message->Payload;
            talk.Answered(TSwitchAnswer::Answered);
            return true;
        }
        if (ubx::AnswerTo(*message, ubx::ClassCfg, ubx::CfgPrt) == ubx::TAnswer::Nak) {
            talk.Answered(TSwitchAnswer::Refused);
            return true;
        }
        return false;
    });
    if (talk.Cancelled()) return;
    // The receiver acknowledges the poll after its answer, and that ACK-ACK is the very bytes
    // the set's would be: it is read here, or the set's refusal would go unseen behind it.
    if (polled) {
        talk.Await(AnswerWait, [](TBinaryProtocol protocol, const std::string& bytes) {
            const auto message = protocol == TBinaryProtocol::Ubx ? ubx::Read(bytes) : std::nullopt;
            return message && ubx::AnswerTo(*message, ubx::ClassCfg, ubx::CfgPrt) != ubx::TAnswer::None;
        });
        if (talk.Cancelled()) return;
    }

    // A receiver that did not say its generation is sent both: each refuses the one it does
    // not know. A CFG-PRT is only ever the polled settings given back.
    const bool legacy = polled && (r.Generation == 0 || r.Generation < ubx::FirstValsetGeneration);
    const bool valset = (versionAnswered || polled) &&
                        (r.Generation == 0 || r.Generation >= ubx::FirstValsetGeneration);
    if (!legacy && !valset) {
        r.Result = TSwitchOutcome::PollUnanswered;
        r.VersionAnswered = versionAnswered;
        return;
    }
    bool acknowledged = false;
    bool portAcknowledged = false;
    std::string refused;
    if (legacy) {
        if (!talk.Send("UBX-CFG-PRT", *ubx::PortWithNmea(*polled))) return;
        const TSwitchAnswer answer = AwaitUbxAnswer(talk, ubx::ClassCfg, ubx::CfgPrt);
        portAcknowledged = answer == TSwitchAnswer::Acknowledged;
        if (answer == TSwitchAnswer::Refused) refused = "UBX-CFG-PRT";
        if (talk.Cancelled()) return;
    }
    if (valset) {
        // The port the receiver is heard on, where it said; else its first UART, which is
        // the port a serial line or a USB adapter reaches.
        const int port = polled ? ubx::PortOf(*polled) : 1;
        if (!talk.Send("UBX-CFG-VALSET", ubx::NmeaOutputValset(port, save))) return;
        const TSwitchAnswer answer = AwaitUbxAnswer(talk, ubx::ClassCfg, ubx::CfgValset);
        if (answer == TSwitchAnswer::Acknowledged) {
            acknowledged = true;
            r.Saved = save;
        }
        if (answer == TSwitchAnswer::Refused && refused.empty()) refused = "UBX-CFG-VALSET";
        if (talk.Cancelled()) return;
    }
    if (portAcknowledged) {
        acknowledged = true;
        if (save) {
            if (!talk.Send("UBX-CFG-CFG", ubx::SavePorts())) return;
            r.Saved = AwaitUbxAnswer(talk, ubx::ClassCfg, ubx::CfgCfg) == TSwitchAnswer::Acknowledged;
            if (talk.Cancelled()) return;
        }
    }
    if (!acknowledged && !refused.empty()) {
        r.Result = TSwitchOutcome::Refused;
        r.RefusedMessage = refused;
        return;
    }
    talk.Await(ConfirmWait, {}, [&talk] { return talk.Sentences() >= SentencesToConfirm; });
    if (talk.Cancelled()) return;
    r.Result = talk.Sentences() >= SentencesToConfirm ? TSwitchOutcome::Switched
               : acknowledged                        ? TSwitchOutcome::NoNmea
                                                     : TSwitchOutcome::NoAnswer;
}

// SiRF: message 129 at the rate it talks at. It may acknowledge, or just begin talking NMEA.
void SwitchSirf(TExchange& talk, std::uint32_t rate, ev::SwitchEnded& r) {
    const std::optional<std::string> message = sirf::SwitchToNmea(rate);
    if (!message) {
        r.Result = TSwitchOutcome::RateTooHigh;
        return;
    }
    if (!talk.Send("SiRF 129 (switch to NMEA)", *message)) return;
    TSwitchAnswer answer = TSwitchAnswer::None;
    talk.Await(
        AnswerWait,
        [&](TBinaryProtocol protocol, const std::string& bytes) {
            const auto payload = protocol == TBinaryProtocol::Sirf ? sirf::Read(bytes) : std::nullopt;
            if (!payload) return false;
            switch (sirf::AnswerTo(*payload, sirf::SwitchToNmeaId)) {
                case ubx::TAnswer::Ack: answer = TSwitchAnswer::Acknowledged; return true;
                case ubx::TAnswer::Nak: answer = TSwitchAnswer::Refused; return true;
                case ubx::TAnswer::None: return false;
            }
            return false;
        },
        [&talk] { return talk.Sentences() > 0; });
    talk.Answered(answer);
    if (talk.Cancelled()) return;
    if (answer == TSwitchAnswer::Refused) {
        r.Result = TSwitchOutcome::Refused;
        r.RefusedMessage = "SiRF 129 (switch to NMEA)";
        return;
    }
    talk.Await(ConfirmWait, {}, [&talk] { return talk.Sentences() >= SentencesToConfirm; });
    if (talk.Cancelled()) return;
    r.Result = talk.Sentences() >= SentencesToConfirm     ? TSwitchOutcome::Switched
               : answer == TSwitchAnswer::Acknowledged ? TSwitchOutcome::NoNmea
                                                       : TSwitchOutcome::NoAnswer;
}

}  // namespace

ev::SwitchEnded SwitchReceiverToNmea(int number, bool save, const std::atomic<bool>& cancelled,
                                     const std::function<void()>& serve) {
    ev::SwitchEnded r;
    r.Number = number;
    r.SaveAsked = save;
    const TPortEntry entry = ProbeComPort(number);
    if (entry.Exists != 1 || entry.Status != psOK) {
        r.Result = TSwitchOutcome::NoPort;
        r.PortStatus = entry.Exists == 1 ? entry.Status : psNone;
        return r;
    }

    // Listening first, as the quick search listens: nothing is ever sent to a port where no
    // protocol that can be switched was heard.
    std::optional<TQuickPortResult> heard;
    QuickSearch(TGpsKind::Nmea, {number}, false, cancelled, serve,
                [&heard](const TQuickPortResult& port) { heard = port; });
    if (cancelled || !heard || heard->Event.Result == TQuickOutcome::Stopped) {
        r.Result = TSwitchOutcome::Cancelled;
        return r;
    }
    if (heard->Event.Result == TQuickOutcome::Found) {
        r.Result = TSwitchOutcome::AlreadyNmea;
        r.Rate = heard->Event.Rate;
        return r;
    }
    if (heard->Event.Result == TQuickOutcome::Unopenable) {
        r.Result = TSwitchOutcome::NoPort;
        r.PortStatus = psGeneralFailure;
        return r;
    }
    for (const ev::Hint& hint : heard->Hints)
        if (!hint.BesideNmea &&
            (hint.Protocol == TBinaryProtocol::Ubx || hint.Protocol == TBinaryProtocol::Sirf)) {
            r.ProtocolKnown = true;
            r.Protocol = hint.Protocol;
            r.Rate = hint.Rate;
            break;
        }
    if (!r.ProtocolKnown) {
        r.Result = TSwitchOutcome::NotHeard;
        return r;
    }

    TSerialLine line;
    if (!line.OpenToListen(number) || !line.SetRate(r.Rate)) {
        r.Result = TSwitchOutcome::NoPort;
        r.PortStatus = psGeneralFailure;
        return r;
    }
    // Stays so when a message could not be sent or a cancel came.
    r.Result = TSwitchOutcome::NoAnswer;
    TExchange talk(line, cancelled, serve, r);
    if (r.Protocol == TBinaryProtocol::Ubx) SwitchUbx(talk, save, r);
    else SwitchSirf(talk, r.Rate, r);
    if (cancelled) r.Result = TSwitchOutcome::Cancelled;
    line.Close();
    return r;
}
