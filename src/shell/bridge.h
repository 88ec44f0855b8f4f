#pragma once
// The page's side of the command bridge and the texts that travel over it. Pure; no GTK.

#include <span>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "velmorian";

// The user script injected at document start: window.__VELMORIAN__ = {invoke, listen}.
std::string_view bridge_script();

// The user script, injected at document start beside the bridge, that tells the page how the
// engine composites it: data-compositing="accelerated" on the root element where a GPU draws
// its backdrop blur, "plain" where the plain painter draws none and the page's panels over the
// screen need a ground of their own.
std::string compositing_script(bool accelerated);

// The text one reply travels as, all ASCII: {"ok":<value>} or {"err":"<text>"}; the script unpacks
// it, resolving with the value or rejecting with the text.
std::string reply_envelope(const Reply& reply);

// The script that delivers one event to a page's listeners.
std::string event_script(std::string_view event, const Payload& payload);
// The script that delivers several events of one name, one after the other, each as
// event_script would: one array for the page to read instead of a call to parse per event.
std::string events_script(std::string_view event, std::span<const Payload> payloads);

}  // namespace shell
