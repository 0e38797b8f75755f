#include "limits_file.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <map>
#include <utility>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

Failure at_line(const std::string& file_name, std::size_t line, const std::string& what) {
    return Failure{"--limits " + file_name + ", line " + std::to_string(line) + ": " + what};
}

std::string_view without_bom(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    return text.substr(0, bom.size()) == bom ? text.substr(bom.size()) : text;
}

// ---- The YAML shape -------------------------------------------------------------------------

struct YamlLine {
    std::size_t number = 0;
    std::size_t indent = 0;
    std::string key;
    std::string value;  // empty: the key opens a block
};

// The line without its comment: a '#' at its start or after a blank, outside quotes.
std::string_view without_comment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#' && (i == 0 || line[i - 1] == ' ')) {
            return line.substr(0, i);
        }
    }
    return line;
}

// A quoted scalar at the start of `text`: its content and the length taken, or nothing.
std::optional<std::pair<std::string, std::size_t>> quoted(std::string_view text) {
    const char quote = text.front();
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == quote) {
            if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                out += '\'';
                ++i;
                continue;
            }
            return std::make_pair(out, i + 1);
        }
        if (quote == '"' && text[i] == '\\') {
            return std::nullopt;  // escapes are not read: no limits file needs them
        }
        out += text[i];
    }
    return std::nullopt;
}

Outcome<std::vector<YamlLine>> yaml_lines(std::string_view text, const std::string& file_name) {
    std::vector<YamlLine> lines;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = without_comment(line);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        const std::size_t indent = line.find_first_not_of(' ');
        if (indent == std::string_view::npos) {
            continue;
        }
        if (line[indent] == '\t') {
            return at_line(file_name, number, "a tab in the indentation (YAML indents by spaces)");
        }
        std::string_view rest = line.substr(indent);
        if (indent == 0 && (rest == "---" || rest == "...")) {
            continue;
        }
        YamlLine parsed{number, indent, {}, {}};
        if (rest.front() == '"' || rest.front() == '\'') {
            const auto key = quoted(rest);
            if (!key) {
                return at_line(file_name, number, "a quoted name that does not end");
            }
            parsed.key = key->first;
            rest.remove_prefix(key->second);
            if (rest.empty() || rest.front() != ':') {
                return at_line(file_name, number, "expected ':' after the name");
            }
        } else {
            const auto colon = rest.find(": ");
            const auto at =
                rest.back() == ':' && colon == std::string_view::npos ? rest.size() - 1 : colon;
            if (at == std::string_view::npos || at == 0 || rest.front() == '-') {
                return at_line(file_name, number,
                               "expected 'name: value' or 'name:' (lists and other YAML forms "
                               "are not read)");
            }
            parsed.key = std::string(trim_blanks(rest.substr(0, at)));
            rest.remove_prefix(at);
        }
        rest = trim_blanks(rest.substr(1));
        if (!rest.empty()) {
            if (rest.front() == '"' || rest.front() == '\'') {
                const auto value = quoted(rest);
                if (!value || value->second != rest.size()) {
                    return at_line(file_name, number, "a quoted value that does not end");
                }
                parsed.value = value->first;
            } else if (std::string_view("{[&*!|>%@`").find(rest.front()) !=
                       std::string_view::npos) {
                return at_line(file_name, number,
                               "'" + std::string(rest) +
                                   "': only plain values are read (no flow, anchor, tag or "
                                   "block scalar)");
            } else {
                parsed.value = std::string(rest);
            }
        }
        lines.push_back(std::move(parsed));
    }
    return lines;
}

constexpr std::array<std::string_view, 9> joint_keys = {
    "has_velocity_limits", "max_velocity",    "has_acceleration_limits",
    "max_acceleration",    "has_jerk_limits", "max_jerk",
    "has_position_limits", "min_position",    "max_position"};
// Keys MoveIt writes that give nothing this program uses.
constexpr std::array<std::string_view, 4> ignored_keys = {
    "has_deceleration_limits", "max_deceleration", "has_effort_limits", "max_effort"};

struct JointFields {
    std::size_t line = 0;
    std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> fields;  // value, line
};

Outcome<std::optional<bool>> flag_of(const JointFields& joint, std::string_view key,
                                     const std::string& file_name) {
    const auto found = joint.fields.find(key);
    if (found == joint.fields.end()) {
        return std::optional<bool>();
    }
    const std::string& value = found->second.first;
    if (value == "true" || value == "True" || value == "TRUE") {
        return std::optional<bool>(true);
    }
    if (value == "false" || value == "False" || value == "FALSE") {
        return std::optional<bool>(false);
    }
    return at_line(file_name, found->second.second,
                   std::string(key) + ": '" + value + "' is not true or false");
}

Outcome<std::optional<double>> number_of(const JointFields& joint, std::string_view key,
                                         bool positive, const std::string& file_name) {
    const auto found = joint.fields.find(key);
    if (found == joint.fields.end()) {
        return std::optional<double>();
    }
    const auto value = read_double(found->second.first);
    if (!value || !std::isfinite(*value) || (positive && *value <= 0.0)) {
        return at_line(file_name, found->second.second,
                       std::string(key) + ": '" + found->second.first + "' is not a finite" +
                           (positive ? " positive" : "") + " number");
    }
    return std::optional<double>(*value);
}

Outcome<JointLimitEntry> yaml_entry(const std::string& name, const JointFields& joint,
                                    const std::string& file_name) {
    JointLimitEntry entry{name, {}, {}, {}, {}, {}};
    const std::array<std::pair<const char*, std::optional<double>*>, 3> quantities = {
        {{"velocity", &entry.velocity},
         {"acceleration", &entry.acceleration},
         {"jerk", &entry.jerk}}};
    for (const auto& [quantity, target] : quantities) {
        const auto has = flag_of(joint, "has_" + std::string(quantity) + "_limits", file_name);
        if (!has.ok()) {
            return has.failure();
        }
        const std::string key = "max_" + std::string(quantity);
        const auto limit = number_of(joint, key, true, file_name);
        if (!limit.ok()) {
            return limit.failure();
        }
        if (has.value().value_or(false)) {
            if (!limit.value()) {
                std::string what = "joint '" + name + "' has ";
                what += quantity;
                what += " limits but no " + key;
                return at_line(file_name, joint.line, what);
            }
            *target = limit.value();
        }
    }
    const auto has = flag_of(joint, "has_position_limits", file_name);
    const auto lowest = number_of(joint, "min_position", false, file_name);
    const auto highest = number_of(joint, "max_position", false, file_name);
    if (!has.ok()) {
        return has.failure();
    }
    for (const auto* outcome : {&lowest, &highest}) {
        if (!outcome->ok()) {
            return outcome->failure();
        }
    }
    const bool both = lowest.value() && highest.value();
    const bool wanted = has.value().value_or(both);
    if (wanted) {
        if (!both) {
            return at_line(file_name, joint.line,
                           "joint '" + name +
                               "' has position limits but not both min_position and max_position");
        }
        if (!(*lowest.value() < *highest.value())) {
            return at_line(file_name, joint.line,
                           "joint '" + name + "': min_position is not below max_position");
        }
        entry.lowest = lowest.value();
        entry.highest = highest.value();
    }
    return entry;
}

Outcome<std::vector<JointLimitEntry>> read_yaml(std::string_view text,
                                                const std::string& file_name) {
    auto lines = yaml_lines(text, file_name);
    if (!lines.ok()) {
        return lines.failure();
    }
    std::vector<std::pair<std::string, JointFields>> joints;
    bool in_joints = false;
    bool seen_joints = false;
    std::size_t joint_indent = 0;
    std::size_t field_indent = 0;
    for (const YamlLine& line : lines.value()) {
        if (line.indent == 0) {
            in_joints = line.key == "joint_limits";
            if (in_joints) {
                if (seen_joints || !line.value.empty()) {
                    return at_line(file_name, line.number,
                                   seen_joints ? "joint_limits given twice"
                                               : "joint_limits must open a block of joints");
                }
                seen_joints = true;
                joint_indent = 0;
            } else if (line.value.empty()) {
                return at_line(file_name, line.number,
                               "'" + line.key + "' opens a block: only joint_limits is read");
            }
            continue;
        }
        if (!in_joints) {
            return at_line(file_name, line.number, "indented under a setting that holds a value");
        }
        if (joint_indent == 0 || line.indent == joint_indent) {
            if (joint_indent != 0 && line.indent != joint_indent) {
                return at_line(file_name, line.number, "indentation does not match");
            }
            joint_indent = line.indent;
            if (!line.value.empty()) {
                return at_line(file_name, line.number,
                               "joint '" + line.key + "' must open a block of its limits");
            }
            for (const auto& joint : joints) {
                if (joint.first == line.key) {
                    return at_line(file_name, line.number, "joint '" + line.key + "' given twice");
                }
            }
            joints.push_back({line.key, JointFields{line.number, {}}});
            field_indent = 0;
            continue;
        }
        if (line.indent < joint_indent || joints.empty()) {
            return at_line(file_name, line.number, "indentation does not match");
        }
        if (field_indent == 0) {
            field_indent = line.indent;
        }
        if (line.indent != field_indent) {
            return at_line(file_name, line.number, "indentation does not match");
        }
        if (line.value.empty()) {
            return at_line(file_name, line.number, "'" + line.key + "' needs a value");
        }
        bool known = false;
        for (const auto key : joint_keys) {
            known = known || key == line.key;
        }
        bool ignored = false;
        for (const auto key : ignored_keys) {
            ignored = ignored || key == line.key;
        }
        if (!known && !ignored) {
            return at_line(file_name, line.number, "'" + line.key + "' is not a joint limit");
        }
        auto& fields = joints.back().second.fields;
        if (!fields.emplace(line.key, std::make_pair(line.value, line.number)).second) {
            return at_line(file_name, line.number, "'" + line.key + "' given twice");
        }
    }
    if (!seen_joints) {
        return Failure{"--limits " + file_name +
                       ": no joint_limits block (a MoveIt joint_limits.yaml or a URDF)"};
    }
    std::vector<JointLimitEntry> entries;
    for (const auto& [name, fields] : joints) {
        auto entry = yaml_entry(name, fields, file_name);
        if (!entry.ok()) {
            return entry.failure();
        }
        entries.push_back(std::move(entry).value());
    }
    return entries;
}

// ---- The URDF shape -------------------------------------------------------------------------

struct Tag {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool closes = false;       // </name>
    bool self_closed = false;  // <name .../>
};

std::optional<std::string> attribute(const Tag& tag, std::string_view name) {
    for (const auto& [key, value] : tag.attributes) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// The five entities XML predefines; another is a failure.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const auto semicolon = text.find(';', i);
        if (semicolon == std::string_view::npos) {
            return std::nullopt;
        }
        const auto entity = text.substr(i + 1, semicolon - i - 1);
        const std::array<std::pair<std::string_view, char>, 5> known = {
            {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
        bool found = false;
        for (const auto& [name, character] : known) {
            if (entity == name) {
                out += character;
                found = true;
            }
        }
        if (!found) {
            return std::nullopt;
        }
        i = semicolon;
    }
    return out;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A tag from just after its '<' up to and including its '>'.
std::optional<Tag> read_tag(std::string_view text, std::size_t& at) {
    Tag tag;
    if (at < text.size() && text[at] == '/') {
        tag.closes = true;
        ++at;
    }
    const std::size_t name_start = at;
    while (at < text.size() && !is_blank(text[at]) && text[at] != '/' && text[at] != '>') {
        ++at;
    }
    tag.name = std::string(text.substr(name_start, at - name_start));
    if (tag.name.empty()) {
        return std::nullopt;
    }
    while (true) {
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (at >= text.size()) {
            return std::nullopt;
        }
        if (text[at] == '>') {
            ++at;
            return tag;
        }
        if (text[at] == '/' && !tag.closes) {
            if (at + 1 < text.size() && text[at + 1] == '>') {
                at += 2;
                tag.self_closed = true;
                return tag;
            }
            return std::nullopt;
        }
        if (tag.closes) {
            return std::nullopt;
        }
        const std::size_t key_start = at;
        while (at < text.size() && !is_blank(text[at]) && text[at] != '=' && text[at] != '>' &&
               text[at] != '/') {
            ++at;
        }
        const std::string key(text.substr(key_start, at - key_start));
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (key.empty() || at >= text.size() || text[at] != '=') {
            return std::nullopt;
        }
        ++at;
        while (at < text.size() && is_blank(text[at])) {
            ++at;
        }
        if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) {
            return std::nullopt;
        }
        const char quote = text[at];
        const auto close = text.find(quote, at + 1);
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto value = unescaped(text.substr(at + 1, close - at - 1));
        if (!value) {
            return std::nullopt;
        }
        tag.attributes.emplace_back(key, *value);
        at = close + 1;
    }
}

std::size_t line_at(std::string_view text, std::size_t at) {
    std::size_t line = 1;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
    return line;
}

Outcome<std::vector<JointLimitEntry>> read_urdf(std::string_view text,
                                                const std::string& file_name) {
    std::vector<JointLimitEntry> entries;
    std::vector<std::string> open;
    std::size_t at = 0;
    bool joint_is_continuous = false;
    const auto skip_to = [&](std::size_t from, std::string_view end) -> bool {
        const auto found = text.find(end, from);
        if (found == std::string_view::npos) {
            return false;
        }
        at = found + end.size();
        return true;
    };
    while (true) {
        const auto lt = text.find('<', at);
        if (lt == std::string_view::npos) {
            break;
        }
        const std::size_t line = line_at(text, lt);
        const auto rest = text.substr(lt);
        bool skipped = true;
        if (rest.substr(0, 4) == "<!--") {
            skipped = skip_to(lt + 4, "-->");
        } else if (rest.substr(0, 9) == "<![CDATA[") {
            skipped = skip_to(lt + 9, "]]>");
        } else if (rest.substr(0, 2) == "<?") {
            skipped = skip_to(lt + 2, "?>");
        } else if (rest.substr(0, 2) == "<!") {
            skipped = skip_to(lt + 2, ">");
        } else {
            at = lt + 1;
            const auto tag = read_tag(text, at);
            if (!tag) {
                return at_line(file_name, line, "a tag this reader cannot read");
            }
            if (tag->closes) {
                if (open.empty() || open.back() != tag->name) {
                    return at_line(file_name, line,
                                   "</" + tag->name + "> closes " +
                                       (open.empty() ? "nothing" : "<" + open.back() + ">"));
                }
                open.pop_back();
                continue;
            }
            if (open.empty() && tag->name != "robot") {
                return at_line(file_name, line,
                               "the root element is <" + tag->name + ">, not a URDF's <robot>");
            }
            const bool robot_joint = tag->name == "joint" && open.size() == 1;
            if (robot_joint) {
                const auto name = attribute(*tag, "name");
                if (!name || name->empty()) {
                    return at_line(file_name, line, "a <joint> without a name");
                }
                for (const auto& entry : entries) {
                    if (entry.name == *name) {
                        return at_line(file_name, line, "joint '" + *name + "' given twice");
                    }
                }
                entries.push_back({*name, {}, {}, {}, {}, {}});
                joint_is_continuous = attribute(*tag, "type").value_or("") == "continuous";
            }
            if (tag->name == "limit" && open.size() == 2 && open.back() == "joint") {
                JointLimitEntry& entry = entries.back();
                const auto number = [&](const char* key) -> Outcome<std::optional<double>> {
                    const auto value = attribute(*tag, key);
                    if (!value) {
                        return std::optional<double>();
                    }
                    const auto parsed = read_double(trim_blanks(*value));
                    if (!parsed || !std::isfinite(*parsed)) {
                        return at_line(
                            file_name, line,
                            std::string(key) + "=\"" + *value + "\" is not a finite number");
                    }
                    return std::optional<double>(*parsed);
                };
                const auto velocity = number("velocity");
                const auto lower = number("lower");
                const auto upper = number("upper");
                for (const auto* outcome : {&velocity, &lower, &upper}) {
                    if (!outcome->ok()) {
                        return outcome->failure();
                    }
                }
                if (velocity.value() && *velocity.value() > 0.0) {
                    entry.velocity = velocity.value();
                }
                if (!joint_is_continuous && lower.value() && upper.value() &&
                    *lower.value() < *upper.value()) {
                    entry.lowest = lower.value();
                    entry.highest = upper.value();
                }
            }
            if (!tag->self_closed) {
                open.push_back(tag->name);
            }
        }
        if (!skipped) {
            return at_line(file_name, line, "a comment or declaration that does not end");
        }
    }
    if (!open.empty()) {
        return Failure{"--limits " + file_name + ": <" + open.back() + "> is not closed"};
    }
    return entries;
}

}  // namespace

Outcome<std::vector<JointLimitEntry>> read_limits_file(std::string_view text,
                                                       const std::string& file_name) {
    text = without_bom(text);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && text[first] == '<') {
        return read_urdf(text, file_name);
    }
    return read_yaml(text, file_name);
}

Outcome<std::vector<JointLimitEntry>> limits_for_joints(const std::vector<JointLimitEntry>& entries,
                                                        const std::vector<std::string>& joint_names,
                                                        const std::string& file_name) {
    std::vector<JointLimitEntry> matched;
    for (const auto& name : joint_names) {
        const JointLimitEntry* found = nullptr;
        for (const auto& entry : entries) {
            found = entry.name == name ? &entry : found;
        }
        if (found == nullptr) {
            std::string known;
            for (const auto& entry : entries) {
                known += (known.empty() ? "" : ", ") + entry.name;
            }
            std::string message = "--limits " + file_name + ": no joint '";
            message += name;
            message += "' (the file names " + (known.empty() ? std::string("no joints") : known);
            return Failure{message + ")"};
        }
        matched.push_back(*found);
    }
    return matched;
}

}  // namespace veltrane::cli
