/*
 * Exercises file replacement, alone and in groups, by listing the directory and reading the target
 * between steps. A write goes through begin, write, finish and commit, or ends in abandon. The
 * table of ways repeats several tests with unnamed and with hidden temporary files; for both, the
 * target must keep its old content until the commit, or until the group's commit if a
 * ReplaceGroupScope was alive. Other tests kill a write midway, or run as an unprivileged user
 * where the directory forbids replacing the file.
 */
#include "killed.h"
#include "support.h"
#include "unprivileged.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "replace.h"

using namespace tarn;

namespace {

// Every name in the directory, hidden ones included.
std::vector<std::string> entries(const std::string& dir)
{
    // A directory that can't be opened gives an empty list, just as an empty one does. The names
    // are sorted because readdir promises no order; a hidden name then comes before "model.obj",
    // since '.' sorts ahead of letters.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (const dirent* entry = d ? readdir(d) : nullptr)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, ".."))
            names.push_back(entry->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int writeText(Replacement* r, const std::string& text)
{
    return replaceWrite(r, text.data(), text.size());
}

// Gives the permission bits with setuid, setgid and sticky, but without the file type. A file that
// can't be examined gives 0, which no expected mode here equals.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One row per kind of temporary file: allowed goes to replaceBegin, and way is what r.way must
// then say. Passing 0 rules out unnamed files, so the hidden-name path is tested even where
// unnamed files work.
struct Way {
    unsigned allowed;
    ReplaceWay way;
    const char* name;
} const ways[] = {
    {REPLACE_ALLOW_ALL, REPLACE_ANONYMOUS, "without a name"},
    {0, REPLACE_NAMED, "with a hidden name"},
};

} // namespace

TEST(Replace, TheNewFileAppearsWholeAndTakesOverTheOld)
{
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        std::string old = dir.write("model.obj", "old\n");
        // 0640 differs from the 0644 that a new file gets under the common umask 022, so the mode
        // check after the commit can tell a carried-over mode from a default one.
        ASSERT_EQ(chmod(old.c_str(), 0640), 0);
        Replacement r;
        ASSERT_EQ(replaceBegin(&r, old.c_str(), way.allowed), 0);
        EXPECT_EQ(r.way, way.way);
        ASSERT_EQ(writeText(&r, "new\n"), 0);
        ASSERT_EQ(replaceFinish(&r), 0);
        // Between finish and commit the new content is complete but not yet in place. An unnamed
        // file has no directory entry, so only the target is listed; a hidden one adds a second
        // entry, which sorts first.
        std::vector<std::string> during = entries(dir.path());
        if (way.way == REPLACE_ANONYMOUS) {
            EXPECT_EQ(during, std::vector<std::string>{"model.obj"});
        } else {
            // This must stop the test on a wrong count, because the next line reads during[0].
            ASSERT_EQ(during.size(), 2u);
            EXPECT_EQ(during[0].rfind(".tarn-", 0), 0u);
        }
        EXPECT_EQ(readText(old), "old\n");
        ASSERT_EQ(replaceCommit(&r), 0);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"model.obj"});
        EXPECT_EQ(readText(old), "new\n");
        EXPECT_EQ(modeOf(old), 0640u);

        // A new file gets its permissions from the kernel: 0666 less the umask.
        mode_t saved = umask(027);
        // The same Replacement is begun again after its commit. With no old file to take a mode
        // from, 0666 & ~027 gives 0640.
        ASSERT_EQ(replaceBegin(&r, dir.file("new.obj").c_str(), way.allowed), 0);
        ASSERT_EQ(writeText(&r, "new\n"), 0);
        ASSERT_EQ(replaceFinish(&r), 0);
        ASSERT_EQ(replaceCommit(&r), 0);
        // umask returns the value it replaces, so this both restores the process-wide setting and
        // checks that the calls in between left it at 027.
        EXPECT_EQ(umask(saved), 027u);
        EXPECT_EQ(modeOf(dir.file("new.obj")), 0640u);
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"model.obj", "new.obj"}));
    }
}

TEST(Replace, AnAbandonedFileLeavesTheOldOneAndNothingElse)
{
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        std::string old = dir.write("model.obj", "old\n");
        // Abandoning is tried both before and after replaceFinish. Both rounds share one target,
        // as neither may change it.
        for (bool finished : {false, true}) {
            Replacement r;
            ASSERT_EQ(replaceBegin(&r, old.c_str(), way.allowed), 0);
            ASSERT_EQ(writeText(&r, "new\n"), 0);
            if (finished) {
                ASSERT_EQ(replaceFinish(&r), 0);
            }
            replaceAbandon(&r);
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"model.obj"});
            EXPECT_EQ(readText(old), "old\n");
        }
    }
}

// Picks out the hidden temporary files. rfind with position 0 can match only at the start of the
// name, so it acts as a prefix test.
std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : entries(dir))
        if (name.rfind(".tarn-", 0) == 0)
            found.push_back(name);
    return found;
}

// Without unnamed files, a write killed at any moment leaves at most the one
// temporary file of its target, which the next write of the target removes.
TEST(Replace, KilledWritesWithHiddenNamesLeaveAtMostOneFileThatTheNextWriteRemoves)
{
    TempDir dir;
    std::string target = dir.write("model.obj", "old\n");
    // 1 MiB, written eight times by each child, so that there are 8 MiB of writing for the kill to
    // interrupt.
    const std::string text(1 << 20, 'v');
    for (int kill = 0; kill < 20; ++kill) {
        // A fatal assertion inside a helper only returns from that helper; this wrapper makes it
        // end the test as well.
        ASSERT_NO_FATAL_FAILURE(killMidway(
            [&] {
                Replacement r;
                // _exit leaves at once, without running exit handlers or flushing stdio buffers
                // inherited from the test process.
                if (replaceBegin(&r, target.c_str(), 0) != 0)
                    _exit(3);
                for (int i = 0; i < 8; ++i)
                    writeText(&r, text);
                replaceFinish(&r);
                replaceCommit(&r);
            },
            useconds_t(2000 + 7919 * kill % 20000)));
        // The directory is kept from one kill to the next, so leftovers that the following write
        // failed to remove would add up and break this limit.
        EXPECT_LE(temporaries(dir.path()).size(), 1u) << "after kill " << kill;
    }
    // One undisturbed write clears whatever the last kill left behind.
    Replacement r;
    ASSERT_EQ(replaceBegin(&r, target.c_str(), 0), 0);
    ASSERT_EQ(writeText(&r, "new\n"), 0);
    ASSERT_EQ(replaceFinish(&r), 0);
    ASSERT_EQ(replaceCommit(&r), 0);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"model.obj"});
    EXPECT_EQ(readText(target), "new\n");
}

// A write never removes the temporary file of a write that is still going
// on, whichever way either takes.
TEST(Replace, WritesOfOneTargetAtOnceKeepTheirOwnFiles)
{
    for (const Way& first : ways) {
        for (const Way& second : ways) {
            SCOPED_TRACE(std::string(first.name) + ", then " + second.name);
            TempDir dir;
            std::string target = dir.write("model.obj", "old\n");
            Replacement a, b;
            // The first write is finished but uncommitted while the second runs from begin to
            // commit, which is when its temporary file could be mistaken for a stray.
            ASSERT_EQ(replaceBegin(&a, target.c_str(), first.allowed), 0);
            ASSERT_EQ(writeText(&a, "first\n"), 0);
            ASSERT_EQ(replaceFinish(&a), 0);
            ASSERT_EQ(replaceBegin(&b, target.c_str(), second.allowed), 0);
            ASSERT_EQ(writeText(&b, "second\n"), 0);
            ASSERT_EQ(replaceFinish(&b), 0);
            ASSERT_EQ(replaceCommit(&b), 0);
            EXPECT_EQ(readText(target), "second\n");
            // The later commit wins although its write began earlier. That it succeeds at all
            // shows that the other write left its file alone.
            ASSERT_EQ(replaceCommit(&a), 0);
            EXPECT_EQ(readText(target), "first\n");
            EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"model.obj"});
        }
    }
}

TEST(Replace, AReadOnlyDirectoryHasItsWritableFilesWrittenInPlace)
{
    TempDir dir;
    // The unprivileged user needs search permission here to reach the folder inside.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string file = dir.write("ro/model.obj", "old\n");
    std::string locked = dir.write("ro/locked.obj", "locked\n");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    // With everything owned by the unprivileged user, the mode bits alone decide what it may do.
    // The files have to exist before the next line takes away write permission on their folder.
    ASSERT_TRUE(giveToUnprivileged(sub) && giveToUnprivileged(file) && giveToUnprivileged(locked));
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);

    // Each step returns a number of its own, so a status other than 0 tells which one failed.
    int status = runUnprivileged([&] {
        Replacement r;
        if (replaceBegin(&r, file.c_str()) != 0)
            return 1;
        if (r.way != REPLACE_IN_PLACE)
            return 2;
        if (writeText(&r, "new\n") != 0 || replaceFinish(&r) != 0 || replaceCommit(&r) != 0)
            return 3;
        // No file can be made there, and a read-only file stays unwritten.
        if (replaceBegin(&r, (sub + "/new.obj").c_str()) != EACCES)
            return 4;
        // replaceBegin returns the errno value itself. Even the owner gets EACCES, as mode 0444
        // grants it no writing.
        if (replaceBegin(&r, locked.c_str()) != EACCES)
            return 5;
        return 0;
    });
    // Removing files from the folder needs write permission on it, so it is given back before the
    // test's directory is cleaned up.
    ASSERT_EQ(chmod(sub.c_str(), 0755), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(file), "new\n");
    EXPECT_EQ(readText(locked), "locked\n");
    EXPECT_EQ(entries(sub), (std::vector<std::string>{"locked.obj", "model.obj"}));
}

TEST(Replace, ASharedFileInAStickyDirectoryIsWrittenInPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a second user to own the file";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    std::string sticky = dir.file("shared");
    ASSERT_EQ(mkdir(sticky.c_str(), 0777), 0);
    // mkdir's mode is cut by the umask, whereas chmod sets exactly 01777.
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    std::string file = dir.write("shared/model.obj", "old\n");
    // The file stays with root but anyone may write it. In a sticky directory only the owner of
    // the file or directory, or root, may rename over it, so the unprivileged user can change its
    // content but not replace it.
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    int status = runUnprivileged([&] {
        Replacement r;
        if (replaceBegin(&r, file.c_str()) != 0)
            return 1;
        if (r.way != REPLACE_IN_PLACE)
            return 2;
        if (writeText(&r, "new\n") != 0 || replaceFinish(&r) != 0 || replaceCommit(&r) != 0)
            return 3;
        // A file of its own there is replaced as anywhere.
        if (replaceBegin(&r, (sticky + "/own.obj").c_str()) != 0 || r.way != REPLACE_ANONYMOUS)
            return 4;
        if (writeText(&r, "own\n") != 0 || replaceFinish(&r) != 0 || replaceCommit(&r) != 0)
            return 5;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readText(file), "new\n");
    EXPECT_EQ(entries(sticky), (std::vector<std::string>{"model.obj", "own.obj"}));
}

TEST(Replace, DevicesAreWrittenDirectly)
{
    Replacement r;
    ASSERT_EQ(replaceBegin(&r, "/dev/null"), 0);
    // Renaming a new file over a device would put a regular file in its place, so the bytes must
    // go to the device itself.
    EXPECT_EQ(r.way, REPLACE_DIRECT);
    EXPECT_EQ(writeText(&r, "gone\n"), 0);
    EXPECT_EQ(replaceFinish(&r), 0);
    EXPECT_EQ(replaceCommit(&r), 0);

    ASSERT_EQ(replaceBegin(&r, "/dev/full"), 0);
    // Writing to /dev/full always fails with ENOSPC. Even these five bytes must report it from the
    // write, not only from replaceFinish.
    EXPECT_EQ(writeText(&r, "gone\n"), ENOSPC);
    replaceAbandon(&r);
}

namespace {

// What one call of the callback received, copied into strings so that the test can compare it
// after the group's commit has returned.
struct Failure {
    unsigned write;
    std::string name, message;
};

// user must be the std::vector<Failure> whose address was given to replaceGroupCommit. Failures
// are appended, so a vector used for two commits holds those of both.
void keepFailure(void* user, unsigned write, const char* name, const char* message)
{
    static_cast<std::vector<Failure>*>(user)->push_back({write, name, message});
}

// Writes text to each target, one write of the group per target.
void writeGrouped(ReplaceGroup* group, const std::vector<std::string>& targets,
                  const std::string& text, unsigned allowed)
{
    for (const std::string& target : targets) {
        // A new scope for each target makes each its own write, so one failing doesn't hold back
        // the others. Replacements sharing a scope stand or fall together.
        ReplaceGroupScope joined(group);
        Replacement r;
        ASSERT_EQ(replaceBegin(&r, target.c_str(), allowed), 0);
        ASSERT_EQ(writeText(&r, text), 0);
        ASSERT_EQ(replaceFinish(&r), 0);
        ASSERT_EQ(replaceCommit(&r), 0);
    }
}

} // namespace

TEST(ReplaceGroup, FilesAppearAtTheCommitAndAFailedOneTakesTheRestOfItsWrite)
{
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        std::vector<std::string> targets = {dir.write("a.obj", "old a\n"), dir.file("b.obj"),
                                            dir.write("c.obj", "old c\n")};
        ReplaceGroup* group = replaceGroupNew();
        ASSERT_NE(group, nullptr);
        writeGrouped(group, targets, "new\n", way.allowed);
        // replaceCommit has already succeeded for all three, yet inside a group it only queues the
        // file; the old content stays until replaceGroupCommit.
        EXPECT_EQ(readText(targets[0]), "old a\n");
        EXPECT_EQ(readText(targets[2]), "old c\n");
        EXPECT_EQ(temporaries(dir.path()).size(), way.way == REPLACE_NAMED ? 3u : 0u);
        std::vector<Failure> failures;
        EXPECT_EQ(replaceGroupCommit(group, keepFailure, &failures), 0u);
        EXPECT_TRUE(failures.empty());
        for (const std::string& target : targets)
            EXPECT_EQ(readText(target), "new\n");
        EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.obj", "b.obj", "c.obj"}));

        // Two files in one write, the first of which can't be placed (its
        // name became a folder meanwhile), and one in another write.
        std::string library = dir.file("d.mtl");
        {
            ReplaceGroupScope joined(group);
            // The order matters: the file that will fail comes first, so the second is refused
            // because of it and not through any fault of its own.
            for (const std::string& target : {library, targets[0]}) {
                Replacement r;
                ASSERT_EQ(replaceBegin(&r, target.c_str(), way.allowed), 0);
                ASSERT_EQ(writeText(&r, "newer\n"), 0);
                ASSERT_EQ(replaceFinish(&r), 0);
                // The second argument is the name shown in the failure message in place of the
                // real path.
                ASSERT_EQ(replaceCommit(&r, "shown.mtl"), 0);
            }
        }
        writeGrouped(group, {targets[2]}, "newer\n", way.allowed);
        // Made after the replacement was queued, so the error can only arise when the group places
        // its files.
        ASSERT_EQ(mkdir(library.c_str(), 0777), 0);
        // Two files fail, d.mtl and the a.obj queued with it, while c.obj in the other write is
        // placed. Both failures carry write number 0, so the numbering starts afresh after the
        // previous commit.
        EXPECT_EQ(replaceGroupCommit(group, keepFailure, &failures), 2u);
        ASSERT_EQ(failures.size(), 2u);
        EXPECT_EQ(failures[0].write, 0u);
        EXPECT_EQ(failures[0].message, "can't write \"shown.mtl\": Is a directory");
        EXPECT_EQ(failures[1].write, 0u);
        EXPECT_EQ(readText(targets[0]), "new\n");
        EXPECT_EQ(readText(targets[2]), "newer\n");
        EXPECT_TRUE(temporaries(dir.path()).empty());

        // Freed uncommitted, the group leaves the old files and nothing else.
        writeGrouped(group, targets, "never\n", way.allowed);
        replaceGroupFree(group);
        // b.obj had no part in the second round, so it still holds the text of the first.
        EXPECT_EQ(readText(targets[1]), "new\n");
        EXPECT_EQ(entries(dir.path()),
                  (std::vector<std::string>{"a.obj", "b.obj", "c.obj", "d.mtl"}));
    }
}

// A process killed at any moment of grouped writes leaves each target old
// or new and whole, and at most one temporary file a target (none but in
// the moment of placing, for unnamed ones), which the next write removes.
TEST(ReplaceGroup, KilledGroupsLeaveWholeFilesAndNoStrayTheNextWriteKeeps)
{
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        std::vector<std::string> targets;
        for (const char* name : {"a.obj", "b.obj", "c.obj", "d.obj"})
            targets.push_back(dir.write(name, "old\n"));
        // 3 MiB for each of four targets. Comparing the whole text also catches a file cut short.
        const std::string text(3 << 20, 'v');
        for (int kill = 0; kill < 12; ++kill) {
            ASSERT_NO_FATAL_FAILURE(killMidway(
                [&] {
                    ReplaceGroup* group = replaceGroupNew();
                    writeGrouped(group, targets, text, way.allowed);
                    replaceGroupCommit(group, nullptr, nullptr);
                    replaceGroupFree(group);
                },
                useconds_t(3000 + 7919 * kill % 40000)));
            // Targets aren't reset between kills. Once a child got as far as placing one, it holds
            // the new text from then on, so both contents are accepted.
            for (const std::string& target : targets) {
                std::string now = readText(target);
                EXPECT_TRUE(now == "old\n" || now == text)
                    << target << " holds " << now.size() << " bytes after kill " << kill;
            }
            EXPECT_LE(temporaries(dir.path()).size(), targets.size()) << "after kill " << kill;
        }
        ReplaceGroup* group = replaceGroupNew();
        writeGrouped(group, targets, "new\n", way.allowed);
        // Without a callback, failures show only in the returned count.
        EXPECT_EQ(replaceGroupCommit(group, nullptr, nullptr), 0u);
        replaceGroupFree(group);
        EXPECT_EQ(entries(dir.path()),
                  (std::vector<std::string>{"a.obj", "b.obj", "c.obj", "d.obj"}));
    }
}
