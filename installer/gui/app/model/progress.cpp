/*
 * Writes an InstallProgress as JSON in two forms. progress_event_json puts the text together by
 * hand and so keeps a fixed key order, while progress_state_json fills a JSON object, whose keys
 * nlohmann::json sorts by name. Both carry the same fields, so a new field belongs in both.
 */
#include "installer/model/progress.hpp"

#include <fmt/format.h>

#include "shell/command.hpp"

namespace installer {

// With first set no comma is written; the event passes false because step, message and percent
// come before it.
void write_complete_field(std::string& out, bool first, bool complete) {
    if (!first)
        out += ',';
    out += "\"complete\":";
    out += complete ? "true" : "false";
}

std::string progress_event_json(const InstallProgress& p) {
    using shell::to_json_text;
    using Json = nlohmann::json;
    std::string out = "{\"step\":" + to_json_text(Json(p.step));
    out += ",\"message\":" + to_json_text(Json(p.message));
    out += fmt::format(",\"percent\":{}", p.percent);
    write_complete_field(out, false, p.complete);
    out += ",\"error\":" + (p.error ? to_json_text(Json(*p.error)) : std::string("null"));
    out += ",\"installed_components\":" + to_json_text(Json(p.installed_components));
    // Download fields without a value are left out altogether, whereas a missing error is written
    // as null above; a reader has to allow for both.
    if (p.download_file)
        out += ",\"download_file\":" + to_json_text(Json(*p.download_file));
    if (p.download_received)
        out += fmt::format(",\"download_received\":{}", *p.download_received);
    if (p.download_total)
        out += fmt::format(",\"download_total\":{}", *p.download_total);
    out += '}';
    return out;
}

nlohmann::json progress_state_json(const InstallProgress& p) {
    nlohmann::json o = nlohmann::json::object();
    o["complete"] = p.complete;
    if (p.download_file)
        o["download_file"] = *p.download_file;
    if (p.download_received)
        o["download_received"] = *p.download_received;
    if (p.download_total)
        o["download_total"] = *p.download_total;
    o["error"] = p.error ? nlohmann::json(*p.error) : nlohmann::json(nullptr);
    o["installed_components"] = p.installed_components;
    o["message"] = p.message;
    o["percent"] = p.percent;
    o["step"] = p.step;
    return o;
}

}  // namespace installer
