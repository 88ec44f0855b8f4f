// Arbitrary bytes as a core's output stream, delivered in pieces whose sizes the first byte
// picks. However the stream is cut, the same lines come out; each is valid UTF-8 without a line
// feed; valid UTF-8 output without carriage returns comes back whole, and one carriage return
// before each line feed goes with it. The lines then go through what the readers do with them: the
// start-up decision with sing-box's patterns, the output tail and the early-exit diagnosis.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/text.h"
#include "vpn/sidecar.h"

namespace {

std::vector<std::string> read_lines(std::string_view stream, std::size_t piece) {
    vpn::OutputLineReader reader;
    std::vector<std::string> lines;
    auto take = [&](std::string line) { lines.push_back(std::move(line)); };
    for (std::size_t at = 0; at < stream.size(); at += piece)
        reader.feed(stream.substr(at, piece), take);
    if (auto last = reader.finish()) lines.push_back(std::move(*last));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto lines = read_lines(stream, piece);
    if (lines != read_lines(stream, stream.size() + 1)) std::abort();
    std::string joined;
    for (const auto& line : lines) {
        if (!support::is_valid_utf8(line) || line.find('\n') != std::string::npos) std::abort();
        joined += line;
        joined += '\n';
    }
    if (support::is_valid_utf8(stream) && stream.find('\r') == std::string_view::npos) {
        std::string whole(stream);
        if (!whole.empty() && !whole.ends_with('\n')) whole += '\n';
        if (joined != whole) std::abort();
        std::string crlf;
        for (char c : whole) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        if (read_lines(crlf, piece) != lines) std::abort();
    }

    static const std::vector<std::string> ready{"sing-box started", "started"};
    static const std::vector<std::string> errors{"fatal", "panic", "error"};
    vpn::OutputTail tail;
    for (const auto& line : lines) {
        const auto decision = vpn::startup_decision(line, ready, errors);
        if (decision && !decision->ready && decision->error_line != line) std::abort();
        vpn::append_output_tail(tail, line);
        if (tail.text.size() > vpn::kOutputTailBytes || !support::is_valid_utf8(tail.text))
            std::abort();
    }
    // The diagnosis's last line drops a carriage return at its end once more.
    if (!lines.empty() && lines.back().size() < vpn::kOutputTailBytes) {
        std::string_view want = lines.back();
        if (want.ends_with('\r')) want.remove_suffix(1);
        if (vpn::last_tail_line(tail.text) != want) std::abort();
    }
    const std::string diagnosis =
        vpn::early_exit_diagnosis("sing-box", tail.text, platform::ExitStatus{}, "/opt/sing box");
    if (diagnosis.empty() || !support::is_valid_utf8(diagnosis)) std::abort();
    return 0;
}
