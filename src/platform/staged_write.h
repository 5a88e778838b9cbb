#pragma once
// Replacing files in a folder as one change that a kill or a power cut cannot leave halfway.
//
// The writer holds the folder's lock (FolderLock) and makes a staging folder in it
// (".quorlith-save-…" or ".quorlith-export-…") whose file "journal" marks it as ours. The new
// files are written in there. Before the first rename the writer flushes them and writes its
// plan beside the journal: which new file goes where, which files there now are moved aside
// into the staging folder, which files go once the change is made, and the rename that makes
// it (the commit, the last one). Each file is recorded with its device and inode. Then the
// renames run, the folders are flushed, and the moved-aside and dropped files are removed with
// the staging folder.
//
// A writer that ended midway leaves its staging folder. The repair, under the folder's lock,
// works from the plan alone: before the commit it removes the new files put in place and puts
// back what was moved aside; after it, it finishes the removals. It touches a file only where
// name and identity are the plan's, and a folder only where its journal is ours.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorlith::platform {

// How long a save or an export waits for the lock of its folder while another holds it.
inline constexpr std::chrono::seconds kWriterLockWait{30};

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what the path names itself (a link is not followed); none when nothing is there.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The steps of one change, each path relative to the folder.
struct WritePlan {
    struct Put {
        std::filesystem::path from, to; // a new file, and where it goes
        FileIdentity identity;
    };
    struct Aside {
        std::filesystem::path file, aside; // a file there now, and where it is kept meanwhile
        FileIdentity identity;
    };
    struct Drop {
        std::filesystem::path file;
        FileIdentity identity;
    };
    std::vector<Aside> asides; // renamed first, in this order
    std::vector<Put> puts;     // then these
    Put commit;                // and this one last
    std::vector<Drop> drops;   // removed after the commit with the asides

    std::string text() const;
    // None unless the text is a whole plan.
    static std::optional<WritePlan> parse(std::string_view text);
};

class StagedWrite {
public:
    // Makes the staging folder in `folder`, whose lock the caller holds. `kind`: "save" or
    // "export". Else the error text.
    static std::variant<std::unique_ptr<StagedWrite>, std::string> begin(const std::filesystem::path& folder,
                                                                         std::string_view kind);
    // Finishes or undoes a swap not seen to its end; then removes the staging folder, unless
    // it keeps files the repair must still see to.
    ~StagedWrite();
    StagedWrite(const StagedWrite&) = delete;
    StagedWrite& operator=(const StagedWrite&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    const std::filesystem::path& path() const { return path_; }

    // The plan, with paths inside the folder. `from` lies in the staging folder.
    void put(const std::filesystem::path& from, const std::filesystem::path& to);
    // Whatever is at `file` when the swap starts is moved aside; nothing there is no error.
    void move_aside(const std::filesystem::path& file);
    // Removed after the commit, when it is then still the file it is at the swap's start and
    // neither moved aside nor one of the new files.
    void drop(const std::filesystem::path& file);
    void commit_with(const std::filesystem::path& from, const std::filesystem::path& to);

    // Flushes the new files, records the plan, renames (asides, puts, commit) and flushes the
    // folders. A failure before the commit puts everything back and returns the error text.
    std::optional<std::string> swap();
    // After the swap: removes the moved-aside and dropped files and the staging folder; a
    // text for each thing that stays (the next repair takes it).
    std::vector<std::string> finish();

private:
    enum class State { Staging, Swapping, Committed, Done, Kept };
    StagedWrite(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    std::filesystem::path inside(const std::filesystem::path& p) const;

    std::filesystem::path folder_, path_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> puts_;
    std::vector<std::filesystem::path> asides_, drops_;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> commit_;
    WritePlan plan_;
    State state_ = State::Staging;
    std::vector<std::string> notes_;
};

// Under the folder's lock, which the caller holds: finishes or undoes, each from its plan, the
// changes that writers which ended midway left in `folder`.
void repair_staged_writes(const std::filesystem::path& folder);

// The same for a caller without the lock: only when no one holds it (it takes the lock for the
// repair, and so also removes a lock file that an ended writer left).
void repair_folder_if_free(const std::filesystem::path& folder);

} // namespace quorlith::platform
