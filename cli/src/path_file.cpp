/*
 * Turns comma-separated text into a table of waypoints and then, if asked, narrows that table to
 * chosen columns. Reading goes line by line: comment and blank lines drop out, the first remaining
 * line may be a header, and each later row must match its column count and hold finite numbers.
 * Picking columns works on the finished table, moving one column into a separate list of times if
 * wanted. Both steps share the field splitter and the escaping of text for messages, and both stop
 * at the first fault with a message that says where it lies.
 */
#include "path_file.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "number_text.hpp"

namespace veltrane::cli {
namespace {

// Returns views into the line, valid only as long as its text. Empty fields are kept so that
// column numbers hold: "1,,3" gives three fields, and an empty line gives one empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(trim_blanks(line.substr(start)));
            return fields;
        }
        fields.push_back(trim_blanks(line.substr(start, comma - start)));
        start = comma + 1;
    }
}

// Strips one pair of surrounding quotes; a field left empty is named by its zero-based column, so
// an empty third field becomes "j2".
std::string header_name(std::string_view field, std::size_t column) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        field = field.substr(1, field.size() - 2);
    }
    return field.empty() ? "j" + std::to_string(column) : std::string(field);
}

// A field as a message shows it: control bytes (a NUL among them) and bytes that are no part of
// well-formed UTF-8 spelled \xNN, so that the message is whole, valid text and prints as one
// line.
std::string shown(std::string_view field) {
    std::string out;
    for (std::size_t k = 0; k < field.size();) {
        const auto byte = static_cast<unsigned char>(field[k]);
        const std::size_t length = utf8_sequence_length(field.substr(k));
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            constexpr const char* digits = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4U];
            out += digits[byte & 15U];
            // Steps over a single byte even when a longer sequence was malformed, so the bytes
            // after it are judged afresh. A byte 0x1B comes out as \x1b.
            ++k;
        } else {
            out += field.substr(k, length);
            k += length;
        }
    }
    return out;
}

// What to try when a field holds another separator than the comma.
std::string separator_hint(std::string_view field) {
    for (const auto& [mark, name] : {std::pair{';', "semicolons"}, std::pair{'\t', "tabs"}}) {
        if (field.find(mark) != std::string_view::npos) {
            return std::string(
                       " (columns are separated by commas and the decimal mark is '.'; "
                       "this line seems to use ") +
                   name + ")";
        }
    }
    return {};
}

}  // namespace

// Gives the length of the well-formed UTF-8 sequence at the start of the text, or 0 if there is
// none. The text must not be empty, since its first byte is read unchecked.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto at = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) {
        return 1;
    }
    // The lead byte sets the length and the range the second byte may take.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
        // pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text returns 0 without
    // reading past it.
    if (text.size() < length || at(1) < low || at(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (at(k) < 0x80 || at(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

Outcome<PathTable> read_path_table(std::string_view text, std::string_view file_name,
                                   const PathLimits& limits) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    PathTable table;
    std::size_t first_row_line = 0;
    bool header_possible = true;
    std::size_t line_number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // Counted before lines are skipped, so messages give the line as an editor shows it.
        ++line_number;
        const auto newline = text.find('\n', start);
        std::string_view line = text.substr(
            start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        start = newline == std::string_view::npos ? text.size() : newline + 1;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // The cut happens before fields are split, so a '#' inside a quoted header name starts a
        // comment too.
        if (const auto hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        if (trim_blanks(line).empty()) {
            continue;
        }
        const std::string where = std::string(file_name) + ", line " + std::to_string(line_number);
        // Measured after the comment is cut off, so a long comment does not count towards the
        // limit.
        if (line.size() > limits.line_bytes) {
            return Failure{where + ": longer than the " + std::to_string(limits.line_bytes) +
                           " bytes a line may hold"};
        }
        const auto fields = split_fields(line);
        if (fields.size() > limits.joints) {
            return Failure{where + ": " + std::to_string(fields.size()) +
                           " columns, more than the " + std::to_string(limits.joints) +
                           " joints a path may have"};
        }
        // The count is 0 until a header or first row sets it; from then on it binds the remaining
        // lines.
        if (table.dof != 0 && fields.size() != table.dof) {
            return Failure{where + ": " + std::to_string(fields.size()) + " columns, but line " +
                           std::to_string(first_row_line) + " has " + std::to_string(table.dof) +
                           separator_hint(line)};
        }
        std::vector<double> row;
        row.reserve(fields.size());
        std::size_t numbers = 0;
        for (const auto field : fields) {
            const auto value = read_double(field);
            numbers += value.has_value() ? 1 : 0;
            // NAN only holds the place of an unreadable field. The checks below refuse such a row
            // before it reaches the table.
            row.push_back(value.value_or(NAN));
        }
        // Only the first line with content can be a header, and only if no field is a number.
        // "x,1" is therefore taken as a row and refused at column 1.
        if (header_possible && numbers == 0) {
            // A first line of numbers split by another mark is no header.
            if (const auto hint = separator_hint(line); !hint.empty() && fields.size() == 1) {
                std::string message = where + ": no comma-separated numbers";
                message += hint;
                return Failure{message};
            }
            for (std::size_t column = 0; column < fields.size(); ++column) {
                table.joint_names.push_back(header_name(fields[column], column));
            }
            table.dof = fields.size();
            table.named_joints = true;
            first_row_line = line_number;
            header_possible = false;
            continue;
        }
        header_possible = false;
        for (std::size_t column = 0; column < fields.size(); ++column) {
            const std::string at = where + ", column " + std::to_string(column + 1) + ": ";
            if (fields[column].empty()) {
                return Failure{at + "empty value"};
            }
            if (!read_double(fields[column])) {
                return Failure{
                    at + "'" + shown(fields[column]) + "' " +
                    (number_out_of_range(fields[column]) ? "is out of range" : "is not a number") +
                    separator_hint(fields[column])};
            }
            // Catches fields that parse but are infinite or not a number, so the stored positions
            // are finite.
            if (!std::isfinite(row[column])) {
                return Failure{at + "'" + shown(fields[column]) + "' is not a finite position"};
            }
        }
        if (table.dof == 0) {
            table.dof = fields.size();
            first_row_line = line_number;
        }
        // Checked before the row is added: with a limit of 10 and 3 joints, three rows fit and the
        // fourth is refused.
        if (table.waypoints.size() + row.size() > limits.values) {
            return Failure{where + ": more than the " + std::to_string(limits.values) +
                           " numbers (waypoints times joints) a path may hold"};
        }
        table.waypoints.insert(table.waypoints.end(), row.begin(), row.end());
        // Keeps one source line per waypoint, which lets later messages point into the file
        // although skipped lines leave gaps.
        table.lines.push_back(line_number);
    }
    // A file with a header but no rows also ends here.
    if (table.waypoints.empty()) {
        return Failure{std::string(file_name) + ": no waypoints (one line per waypoint, one " +
                       "comma-separated column per joint)"};
    }
    if (table.joint_names.empty()) {
        for (std::size_t column = 0; column < table.dof; ++column) {
            table.joint_names.push_back("j" + std::to_string(column));
        }
    }
    return table;
}

// Columns count from 1, and a time column of 0 means there is none. Times are appended as rows are
// read, so after a failure the list may hold those of earlier rows; a value already in it counts
// as the previous time.
Outcome<PathTable> pick_columns(PathTable table, std::string_view list, std::size_t time_column,
                                std::vector<double>& times) {
    const std::size_t width = table.dof;
    // Returns 0 for anything but a column number within the table, which works as a marker because
    // columns start at 1. At most seven digits are taken, so the sum cannot overflow.
    const auto number = [width](std::string_view field) -> std::size_t {
        std::size_t value = 0;
        if (field.empty() || field.size() > 7) {
            return 0;
        }
        for (const char c : field) {
            if (c < '0' || c > '9') {
                return 0;
            }
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value <= width ? value : 0;
    };
    const std::string in_file = " (the file has " + std::to_string(width) + " columns)";
    if (time_column > width) {
        return Failure{"--time-column: column " + std::to_string(time_column) +
                       " is beyond the file" + in_file};
    }
    std::vector<std::size_t> picked;
    if (list.empty()) {
        for (std::size_t column = 1; column <= width; ++column) {
            if (column != time_column) {
                picked.push_back(column);
            }
        }
    } else {
        // Items are single columns or ranges, kept in the order given: "5,1-3" picks 5, 1, 2, 3.
        for (const auto field : split_fields(list)) {
            const auto dash = field.find('-');
            const std::size_t from = number(field.substr(0, dash));
            const std::size_t to =
                dash == std::string_view::npos ? from : number(field.substr(dash + 1));
            // One test covers the malformed forms: "-3" has an empty start and gives 0, "3-" gives
            // an end of 0, and "3-1" runs backwards.
            if (from == 0 || to < from) {
                return Failure{"--columns: '" + shown(field) + "' is no column number from 1 to " +
                               std::to_string(width) + " or range of them like 1-6" + in_file};
            }
            for (std::size_t column = from; column <= to; ++column) {
                if (std::find(picked.begin(), picked.end(), column) != picked.end() ||
                    column == time_column) {
                    return Failure{
                        "--columns: column " + std::to_string(column) +
                        (column == time_column ? " is the --time-column" : " is given twice")};
                }
                picked.push_back(column);
            }
        }
    }
    // Reached when the table's single column is the time column and no list was given.
    if (picked.empty()) {
        return Failure{"--columns: no column left as a joint" + in_file};
    }
    PathTable out;
    out.named_joints = table.named_joints;
    out.dof = picked.size();
    out.lines = table.lines;
    for (const auto column : picked) {
        out.joint_names.push_back(table.joint_names[column - 1]);
    }
    const std::size_t rows = table.waypoint_count();
    out.waypoints.reserve(rows * out.dof);
    for (std::size_t row = 0; row < rows; ++row) {
        for (const auto column : picked) {
            // Rows lie one after another in a flat array: with a width of 3, row 1 and column 2
            // give index 1 * 3 + 2 - 1 = 4.
            out.waypoints.push_back(table.waypoints[row * width + column - 1]);
        }
        if (time_column > 0) {
            const double time = table.waypoints[row * width + time_column - 1];
            // Times must rise strictly, so an equal time is refused as well; with an empty list
            // the first row has nothing to compare with.
            if (!times.empty() && !(time > times.back())) {
                return Failure{"--time-column: line " + std::to_string(table.lines[row]) +
                               ": the time " + shortest_text(time) +
                               " does not follow the previous row's " +
                               shortest_text(times.back())};
            }
            times.push_back(time);
        }
    }
    return out;
}

}  // namespace veltrane::cli
