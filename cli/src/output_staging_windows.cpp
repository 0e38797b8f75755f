/*
 * Writes a set of outputs so that a failure part way puts the earlier targets back. Opening first
 * checks the targets one by one for folders, for the input file and for duplicates, and only then
 * creates staging files, so a refusal leaves no staging file made. The commit finishes the
 * streams, moves an existing target to a backup name, renames the staged file over the target name
 * and deletes the backups last. The entries carry the state between the two steps, so opening has
 * to succeed before the commit.
 */
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "output_common.hpp"
#include "output_entry_windows.hpp"
#include "output_files.hpp"

namespace veltrane::cli {

namespace fs = std::filesystem;
using output_detail::Kind;
using output_detail::refused;

std::optional<OutputFailure> OutputFiles::open(const std::vector<OutputTarget>& targets,
                                               const std::string& input_path) {
    output_detail::install_cleanup();
    std::vector<std::pair<fs::path, std::string> > seen;
    for (const auto& wanted : targets) {
        auto entry = std::make_unique<Entry>();
        entry->display = wanted.path;
        fs::path identity = "-";
        if (wanted.path == "-") {
            entry->kind = Kind::standard_output;
            entry->stream = stdout;
        } else {
            std::error_code error;
            entry->final_path = fs::path(wanted.path);
            const auto status = fs::status(entry->final_path, error);
            entry->existed = fs::exists(status);
            // A path ending in a separator, like "out/", has no file name and is refused even when
            // no such folder exists.
            if (fs::is_directory(status) || !entry->final_path.has_filename()) {
                return refused(wanted.path + ": is a folder");
            }
            if (entry->existed && input_path != "-" &&
                fs::equivalent(entry->final_path, fs::path(input_path), error)) {
                return refused(wanted.flag + " " + wanted.path +
                               ": is the path file; writing it would destroy the input");
            }
            // Resolves what exists of the path, so that two spellings of one target, such as
            // "a.csv" and "./a.csv", compare equal below.
            identity = fs::weakly_canonical(entry->final_path, error);
            if (error) {
                identity = fs::absolute(entry->final_path, error);
            }
        }
        for (const auto& [other, flag] : seen) {
            if (other == identity) {
                return refused(flag + " and " + wanted.flag + " name the same file '" +
                               wanted.path + "'");
            }
        }
        seen.emplace_back(identity, wanted.flag);
        entries_.push_back(std::move(entry));
    }
    for (const auto& entry : entries_) {
        if (entry->kind == Kind::standard_output) {
            continue;
        }
        // Staging happens in the target's own folder, which keeps the later rename within one
        // volume. A bare name like "plan.csv" has an empty parent, hence ".".
        fs::path folder = entry->final_path.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        const int descriptor = entry->staged.create(folder);
        if (descriptor < 0) {
            return output_detail::write_failure(entry->display, errno);
        }
        entry->stream = _fdopen(descriptor, "wb");
        if (entry->stream == nullptr) {
            // The descriptor passes to the stream only when _fdopen succeeds, so on failure it has
            // to be closed here.
            _close(descriptor);
            return output_detail::write_failure(entry->display, errno);
        }
    }
    return std::nullopt;
}

std::optional<OutputFailure> OutputFiles::commit() {
    if (auto failure = finish()) {
        return failure;
    }
    for (std::size_t k = 0; k < entries_.size(); ++k) {
        Entry& entry = *entries_[k];
        if (entry.kind == Kind::standard_output) {
            continue;
        }
        std::error_code error;
        if (entry.existed) {
            if (!entry.backup.reserve(entry.final_path.parent_path().empty()
                                          ? fs::path(".")
                                          : entry.final_path.parent_path())) {
                error = std::make_error_code(std::errc::file_exists);
            } else {
                fs::rename(entry.final_path, entry.backup.path(), error);
                if (error) {
                    // The old file did not move, so the reserved name is given up and the held()
                    // test below does not try to restore from it.
                    entry.backup.release();
                }
            }
        }
        if (!error) {
            fs::rename(entry.staged.path(), entry.final_path, error);
        }
        if (!error) {
            entry.staged.release();
            entry.committed = true;
            continue;
        }
        // This entry is not marked committed, yet its old file may already sit under the backup
        // name, so it is restored apart from the loop below.
        if (entry.backup.held()) {
            entry.put_back();
        }
        // Undoes earlier entries in reverse: a failure at k = 2 visits 1, then 0, and at k = 0
        // nothing.
        for (std::size_t j = k; j-- > 0;) {
            if (entries_[j]->committed) {
                entries_[j]->put_back();
            }
        }
        return OutputFailure{entry.display + ": cannot write: " + error.message()};
    }
    // Until the last rename succeeds, the backups are what a rollback restores from, so they go
    // only now.
    for (const auto& entry : entries_) {
        entry->backup.remove();
    }
    return std::nullopt;
}

void guard_standard_streams() {}
}  // namespace veltrane::cli
