#pragma once
// Replacing files in a folder as one change that a kill or a power cut cannot leave halfway.
//
// The writer holds the folder's lock (FolderLock) and makes a staging folder in it
// (".quorlith-save-…" or ".quorlith-export-…") whose file "journal" marks it as ours. The new
// files are written in there. Before the first rename the writer flushes them and writes its
// plan beside the journal: which new file goes where, which files there now are moved aside
// into the staging folder, which files go once the change is made, and the rename that makes
// it (the commit, the last one). Each file is recorded by its place in the folder with its size
// and a checksum of its bytes: marks that a copy of the folder (cp -a, cp -r, rsync, a move to
// another disk) keeps and an edit changes; the device, which a copy or a remount changes, is
// not one. Then the renames run, the folders are flushed, and the moved-aside and dropped files
// are removed with the staging folder.
//
// A writer that ended midway leaves its staging folder. The repair, under the lock of every
// folder the plan changes, works from the plan alone: before the commit it removes the new files
// put in place and puts back what was moved aside; after it, it finishes the removals. It looks
// at every file first and acts only on files whose marks are the plan's. A file changed since
// is the user's and stays: after the commit the rest goes on, before it the change is left
// undone as a whole and the repair says where the previous files are. Only "no such file"
// means absent: a plan or a file that cannot be examined or read stops the repair with the
// folder left as it is. The commit counts as made only where the file in place carries its
// marks, and a file of the plan that is missing where it should be stops the repair too.
// Before it changes anything the repair makes sure it may write every folder it changes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace quorlith::platform {

// How long a save or an export waits for the lock of its folder while another holds it.
inline constexpr std::chrono::seconds kWriterLockWait{30};

// The size and a checksum (CRC-32) of a file's bytes.
struct FileMarks {
    std::uint64_t size = 0;
    std::uint32_t checksum = 0;
    bool operator==(const FileMarks&) const = default;
};

FileMarks marks_of(std::string_view bytes);
// The marks of the regular file at `path`, read through the file operations (a link is not
// followed); else the error, "no such file" when nothing is there, "file too large" past `limit`.
std::variant<FileMarks, std::error_code> file_marks(const std::filesystem::path& path,
                                                    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max());

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what the path names itself (a link is not followed); none when nothing is there.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The steps of one change, each path relative to the folder.
struct WritePlan {
    // How the plan knows a file: by its marks. Plans of the first form knew it by device and
    // inode only; for them a file changed after the plan was written is not the one named.
    struct Known {
        std::optional<FileMarks> marks;
        std::optional<FileIdentity> identity;
        bool operator==(const Known&) const = default;
    };
    struct Put {
        std::filesystem::path from, to; // a new file, and where it goes
        Known known;
        bool operator==(const Put&) const = default;
    };
    struct Aside {
        std::filesystem::path file, aside; // a file there now, and where it is kept meanwhile
        Known known;
        bool operator==(const Aside&) const = default;
    };
    struct Drop {
        std::filesystem::path file;
        Known known;
        bool operator==(const Drop&) const = default;
    };
    std::vector<Aside> asides; // renamed first, in this order
    std::vector<Put> puts;     // then these
    Put commit;                // and this one last
    std::vector<Drop> drops;   // removed after the commit with the asides

    bool operator==(const WritePlan&) const = default;
    // The plan's file, in the form it was read in (a plan the writer makes: the second).
    std::string text() const;
    // None unless the text is a whole plan, of either form.
    static std::optional<WritePlan> parse(std::string_view text);
};

// What a repair did not do.
struct RepairOutcome {
    // Files left as the user left them, whose marks are no longer the plan's: one text each.
    std::vector<std::string> notes;
    // Why the repair left a change as it found it (a file it cannot read, a change it cannot
    // undo without losing the user's work), with where the previous files are.
    std::optional<std::string> stopped;
    // Whether every change it stopped at was left for want of the right to write where it
    // would (no permission, a read-only disk): of those it changed nothing.
    bool unwritable = false;
};

// The folder a writer works in: `folder` itself, or where it leads when it is a symbolic link in
// any spelling ("link", "link/", "link/.", "x/../link"; folders are flushed through descriptors
// that follow no link). Resolved once at the start, so every step, from the lock to the last
// flush, works in that one folder whatever becomes of the link meanwhile. A link that leads
// nowhere stays as it is: the write fails where it makes files.
std::filesystem::path writers_folder(const std::filesystem::path& folder);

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
    // text for each thing that stays (a file changed meanwhile, or one the next repair takes).
    std::vector<std::string> finish();

private:
    enum class State { Staging, Swapping, Committed, Done, Kept };
    StagedWrite(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}
    std::filesystem::path inside(const std::filesystem::path& p) const;
    bool undo();

    std::filesystem::path folder_, path_;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> puts_;
    std::vector<std::filesystem::path> asides_, drops_;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> commit_;
    WritePlan plan_;
    State state_ = State::Staging;
    std::vector<std::string> notes_;
};

// Under the folder's lock, which the caller holds exclusively (as those of `held`): finishes or
// undoes, each from its plan, the changes that writers which ended midway left in `folder`. The
// lock of any other folder whose files a plan changes is taken for its repair, waited for as a
// writer does.
RepairOutcome repair_staged_writes(const std::filesystem::path& folder,
                                   std::span<const std::filesystem::path> held = {});

// For a reader that cannot repair `folder` (`why`: what stops it): none when what writers that
// ended midway left there lets the folder be read as it lies. A change none of whose renames
// was made leaves the previous files in place; one whose commit was made (the file in place
// carries the commit's marks), the new ones; the tidying waits for a repair that can write.
// Else, for a change made in part or one that cannot be told, the reason with where the files
// it moved aside are.
std::optional<std::string> unrepaired_changes(const std::filesystem::path& folder, std::string_view why);

// Whether `folder` holds what looks like a staging folder (or cannot be listed): a repair is due.
bool has_staging_folders(const std::filesystem::path& folder);
// The names of what looks like staging folders in `folder`, sorted (none in a folder that is not
// there); else the error of the listing.
std::variant<std::vector<std::string>, std::error_code> staging_folders(const std::filesystem::path& folder);

// The same for a caller without the lock: only when no one holds it (it takes the lock for the
// repair, and so also removes a lock file that an ended writer left).
RepairOutcome repair_folder_if_free(const std::filesystem::path& folder);

} // namespace quorlith::platform
