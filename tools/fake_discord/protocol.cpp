// SPDX-License-Identifier: MIT
// The stand-in's answers: handshake, SET_ACTIVITY, ping and close, and the activity checks.
#include "protocol.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sys.h"

using Json = nlohmann::ordered_json;

namespace {

// Indent -1 gives compact single-line text, so a payload never breaks an event log line.
std::string dump(const Json& value) {
    // Replace rather than throw: an error message may quote a client's invalid bytes.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ordered_json keeps keys in insertion order, so the body is always {"code":...,"message":...}.
Frame close_frame(int code, const char* message) {
    Json body;
    body["code"] = code;
    body["message"] = message;
    return Frame{kOpClose, dump(body)};
}

// Keys come out as cmd, data, evt, nonce, in that order. A success passes a null evt, and the
// nonce is echoed so the client can match the reply to its request.
Frame reply(const Json& cmd, const Json& data, const Json& evt, const Json& nonce) {
    Json body;
    body["cmd"] = cmd;
    body["data"] = data;
    body["evt"] = evt;
    body["nonce"] = nonce;
    return Frame{kOpFrame, dump(body)};
}

// Every error uses code 4000 inside data and evt "ERROR", whatever the cause.
Frame error_reply(const Json& cmd, const Json& nonce, const std::string& message) {
    Json data;
    data["code"] = 4000;
    data["message"] = message;
    return reply(cmd, data, "ERROR", nonce);
}

// A fixed READY with cmd DISPATCH and a null nonce, sent once per successful handshake.
Frame ready_dispatch() {
    Json config;
    config["cdn_host"] = "cdn.discordapp.com";
    config["api_endpoint"] = "//discord.com/api";
    config["environment"] = "production";
    Json user;
    user["id"] = "104527839201564672";
    user["username"] = "tamsin";
    user["discriminator"] = "0";
    user["global_name"] = "Tamsin";
    user["avatar"] = nullptr;
    user["bot"] = false;
    user["flags"] = 0;
    user["premium_type"] = 0;
    Json data;
    data["v"] = 1;
    data["config"] = config;
    data["user"] = user;
    return reply("DISPATCH", data, "READY", nullptr);
}

// Strict: no comments, no trailing commas, valid UTF-8 in strings. On failure, problem says
// where the text went wrong, cut so that the error reply stays small.
bool parse_json(const std::string& text, Json& value, std::string* problem = nullptr) {
    // Only parse errors are caught. value is left as it was when parsing fails.
    try {
        value = Json::parse(text);
        return true;
    } catch (const Json::parse_error& e) {
        if (problem) *problem = std::string(e.what()).substr(0, 240);
        return false;
    }
}

// With a list of IDs, only an exact match is known. Without one, any 15 to 24 ASCII digits pass,
// so "123" is rejected for length.
bool client_id_known(const std::string& id, const Options& options) {
    if (!options.client_ids.empty()) {
        for (const std::string& known : options.client_ids) {
            if (known == id) return true;
        }
        return false;
    }
    if (id.size() < 15 || id.size() > 24) return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A second handshake on a connection gets an error reply but no close. Otherwise the first failed
// check wins: bad JSON or a non-object gives 4000; a "v" that is missing, not an integer or not 1
// (so 1.0 fails) gives 4004; a bad client ID or the refuse fault gives 4000 "Invalid Client ID".
Outcome handle_handshake(SessionState& state, const Frame& frame, const Options& options) {
    Outcome outcome;
    if (state.handshaken) {
        outcome.replies.push_back(error_reply(nullptr, nullptr, "Already connected"));
        return outcome;
    }
    Json message;
    int code = 4000;
    const char* reason = nullptr;
    if (!parse_json(frame.payload, message) || !message.is_object()) {
        reason = "Invalid Payload";
    } else if (!message.contains("v") || !message["v"].is_number_integer() || message["v"] != 1) {
        code = 4004;
        reason = "Invalid Version";
    } else if (!message.contains("client_id") || !message["client_id"].is_string() ||
               !client_id_known(message["client_id"].get<std::string>(), options) ||
               options.faults.refuse) {
        reason = "Invalid Client ID";
    }
    if (reason) {
        outcome.replies.push_back(close_frame(code, reason));
        outcome.close = true;
        outcome.close_reason = "handshake refused";
        return outcome;
    }
    // handshaken is set only on success, so a refused connection never gets to send commands.
    state.handshaken = true;
    outcome.replies.push_back(ready_dispatch());
    return outcome;
}

// An absent field passes. Length counts UTF-16 units and must be 2 to 128 inclusive: "é" is 1 unit
// and is too short, while a single character beyond the BMP counts 2 and passes.
bool check_text_field(const Json& activity, const char* key, std::string& problem) {
    if (!activity.contains(key)) return true;
    const Json& value = activity[key];
    std::string name = std::string("args.activity.") + key;
    if (!value.is_string()) {
        problem = name + " must be a string";
        return false;
    }
    size_t length = utf16_length(value.get<std::string>());
    if (length < 2) {
        problem = name + " length must be at least 2 characters long";
        return false;
    }
    if (length > 128) {
        problem = name + " length must be less than or equal to 128 characters long";
        return false;
    }
    return true;
}

// Checks run in order and only the first problem is reported. pid may be any JSON number,
// fractions included. Only details, state and timestamps are examined, and other keys pass.
bool check_set_activity(const Json& message, std::string& problem) {
    if (!message.contains("args") || !message["args"].is_object()) {
        problem = "args must be an object";
        return false;
    }
    const Json& args = message["args"];
    if (!args.contains("pid")) {
        problem = "args.pid is required";
        return false;
    }
    if (!args["pid"].is_number()) {
        problem = "args.pid must be a number";
        return false;
    }
    // A missing or null activity is a request to clear the presence, and it needs no further
    // checks.
    if (!args.contains("activity") || args["activity"].is_null()) return true;
    const Json& activity = args["activity"];
    if (!activity.is_object()) {
        problem = "args.activity must be an object or null";
        return false;
    }
    if (!check_text_field(activity, "details", problem)) return false;
    if (!check_text_field(activity, "state", problem)) return false;
    if (activity.contains("timestamps")) {
        const Json& timestamps = activity["timestamps"];
        if (!timestamps.is_object()) {
            problem = "args.activity.timestamps must be an object";
            return false;
        }
        for (const char* key : {"start", "end"}) {
            if (timestamps.contains(key) && !timestamps[key].is_number()) {
                problem = std::string("args.activity.timestamps.") + key + " must be a number";
                return false;
            }
        }
    }
    return true;
}

// For example, 3725 seconds gives "1:02:05 elapsed" and 125 gives "02:05 elapsed". A start in the
// future is clamped to "00:00 elapsed".
std::string elapsed_text(int64_t start) {
    // Start times in milliseconds are accepted by the client as well.
    if (start > 100000000000LL) start /= 1000;
    int64_t seconds = unix_seconds_now() - start;
    if (seconds < 0) seconds = 0;
    char text[64];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld elapsed",
                      static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%02lld:%02lld elapsed", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

// The header is padded with dashes to 42 characters, and each line is prefixed with "| ".
std::string card_with(const std::vector<std::string>& lines) {
    std::string card = "+-- Kel (Rich Presence) ";
    card.append(42 - card.size(), '-');
    card += "\n";
    for (const std::string& line : lines) card += "| " + line + "\n";
    card += "+" + std::string(40, '-') + "\n";
    return card;
}

// The get calls rely on check_set_activity having already confirmed that details and state are
// strings and start is a number.
std::string card_for(const Json& activity) {
    std::vector<std::string> lines;
    if (activity.is_null()) {
        lines.push_back("(presence cleared)");
    } else {
        if (activity.contains("details")) lines.push_back(activity["details"].get<std::string>());
        if (activity.contains("state")) lines.push_back(activity["state"].get<std::string>());
        if (activity.contains("timestamps") && activity["timestamps"].contains("start")) {
            lines.push_back(elapsed_text(activity["timestamps"]["start"].get<int64_t>()));
        }
        // An object with none of details, state or a start time still gets a card.
        if (lines.empty()) lines.push_back("(empty activity)");
    }
    return card_with(lines);
}

// Checks run in order: JSON parses, it is an object, the handshake is done, cmd is SET_ACTIVITY,
// the error fault, then the activity checks. Each failure yields one error reply and leaves the
// connection open. A missing cmd or nonce becomes null in the reply.
Outcome handle_command(SessionState& state, const Frame& frame, const Options& options) {
    Outcome outcome;
    Json message;
    std::string problem;
    if (!parse_json(frame.payload, message, &problem)) {
        outcome.replies.push_back(error_reply(nullptr, nullptr, "Invalid JSON payload: " + problem));
        return outcome;
    }
    if (!message.is_object()) {
        outcome.replies.push_back(error_reply(nullptr, nullptr, "Payload is not a JSON object"));
        return outcome;
    }
    Json cmd = message.contains("cmd") ? message["cmd"] : Json(nullptr);
    Json nonce = message.contains("nonce") ? message["nonce"] : Json(nullptr);
    if (!state.handshaken) {
        outcome.replies.push_back(error_reply(cmd, nonce, "Not authenticated or invalid scope"));
        return outcome;
    }
    if (!cmd.is_string() || cmd.get<std::string>() != "SET_ACTIVITY") {
        // A cmd that is not a string is named by its JSON text, so 5 gives "Unknown command: 5".
        std::string name = cmd.is_string() ? cmd.get<std::string>() : dump(cmd);
        outcome.replies.push_back(error_reply(cmd, nonce, "Unknown command: " + name));
        return outcome;
    }
    // The injected error comes before validation, so even an invalid activity gets "Injected
    // error".
    if (options.faults.error) {
        outcome.replies.push_back(error_reply(cmd, nonce, "Injected error"));
        return outcome;
    }
    if (!check_set_activity(message, problem)) {
        outcome.replies.push_back(error_reply(cmd, nonce, problem));
        return outcome;
    }
    const Json& args = message["args"];
    Json activity = args.contains("activity") ? args["activity"] : Json(nullptr);
    // The accepted activity is echoed as data with a null evt. accepted_activity, card and
    // activity are filled only on this path, and a clear gives activity "null".
    outcome.replies.push_back(reply(cmd, activity, nullptr, nonce));
    outcome.accepted_activity = true;
    outcome.card = card_for(activity);
    outcome.activity = dump(activity);
    return outcome;
}

}  // namespace

std::string closed_card() {
    return card_with({"(presence cleared: the connection closed)"});
}

// The input is assumed to be valid UTF-8: each byte that is not a continuation counts 1, and a
// 4-byte lead counts 1 more. "é" (2 bytes) gives 1, and a 4-byte character gives 2.
size_t utf16_length(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // one per code point...
        if ((c & 0xF8) == 0xF0) ++units;  // ...and a second for those beyond the BMP
    }
    return units;
}

// Wraps text as a quoted JSON string, with invalid UTF-8 replaced instead of throwing.
std::string json_string(const std::string& text) {
    return dump(Json(text));
}

// A PING is echoed as a PONG with the same payload. A PONG gets no reply. A client close ends the
// session without a reply frame. Any unknown opcode gets close frame 4000 and then a close. A
// command sent before the handshake still goes to handle_command, which refuses it.
Outcome handle_frame(SessionState& state, const Frame& frame, const Options& options) {
    switch (frame.opcode) {
    case kOpHandshake:
        return handle_handshake(state, frame, options);
    case kOpFrame:
        return handle_command(state, frame, options);
    case kOpPing: {
        Outcome outcome;
        outcome.replies.push_back(Frame{kOpPong, frame.payload});
        return outcome;
    }
    case kOpPong:
        return Outcome();  // the session checks it against its PING
    case kOpClose: {
        Outcome outcome;
        outcome.close = true;
        outcome.close_reason = "client sent close";
        return outcome;
    }
    default: {
        Outcome outcome;
        outcome.replies.push_back(close_frame(4000, "Invalid Opcode"));
        outcome.close = true;
        outcome.close_reason = "invalid opcode";
        return outcome;
    }
    }
}
