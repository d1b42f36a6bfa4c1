#include "platform/sha256.h"
#include "platform/sha256_aside.h"
#include "platform/worker.h"

#include "platform/file.h"
#include "platform/process.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

std::string Digest(const std::string &bytes)
{
    PfSha256 hash;
    PfSha256Init(&hash);
    PfSha256Update(&hash, bytes.data(), bytes.size());
    uint8_t digest[PF_SHA256_SIZE];
    PfSha256Final(&hash, digest);
    char hex[PF_SHA256_HEX_SIZE];
    PfSha256Hex(digest, hex);
    return hex;
}

// The same bytes fed in two pieces, cut at `at`.
std::string DigestInTwo(const std::string &bytes, size_t at)
{
    PfSha256 hash;
    PfSha256Init(&hash);
    PfSha256Update(&hash, bytes.data(), at);
    PfSha256Update(&hash, bytes.data() + at, bytes.size() - at);
    uint8_t digest[PF_SHA256_SIZE];
    PfSha256Final(&hash, digest);
    char hex[PF_SHA256_HEX_SIZE];
    PfSha256Hex(digest, hex);
    return hex;
}

void Idle(void *, int) {}

// Says whether it could start a thread of its own.
int ThreadStarter(void *, PfHandle, PfHandle results)
{
    PfWorker *worker = PfWorkerStart(2, Idle, nullptr);
    int started = worker != nullptr;
    PfWorkerStop(worker);
    return PfPipeWrite(results, &started, sizeof started) ? 0 : 1;
}

} // namespace

// The test vectors of the standard: lengths that end a block early, late
// (padding takes a second block) and many blocks.
TEST(Sha256, StandardTestVectors)
{
    const struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Both ways of computing the rounds, where the processor has both.
    for (int instructions : {0, 1})
    for (const auto &c : cases) {
        if (instructions && !PfSha256UseInstructions(1))
            break;
        PfSha256UseInstructions(instructions);
        SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)" +
                     (instructions ? ", SHA instructions" : ""));
        EXPECT_EQ(Digest(c.message), c.digest);
        for (size_t at : {size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}}) {
            if (at <= c.message.size()) {
                EXPECT_EQ(DigestInTwo(c.message, at), c.digest) << "cut at " << at;
            }
        }
    }
}

// A file longer than one read of the file hash, and files it cannot read.
TEST(Sha256, FileDigestIsTheDigestOfItsBytes)
{
    test_files::ScratchFolder folder;
    std::string bytes;
    for (int i = 0; i < (1 << 20) + 1000; ++i)
        bytes += static_cast<char>(i * 7 + i / 251);
    std::string path = folder.File("data");
    test_files::WriteFile(path, bytes);

    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    int err = 0;
    ASSERT_TRUE(PfSha256File(path.c_str(), hex, &size, &err));
    EXPECT_EQ(std::string(hex), Digest(bytes));
    EXPECT_EQ(size, bytes.size());

    EXPECT_FALSE(PfSha256File(folder.File("missing").c_str(), hex, &size, &err));
    EXPECT_EQ(err, PF_ERROR_NOT_FOUND);
    EXPECT_STREQ(hex, "");
}

// Only a plain file is read: a pipe or a device (a data file named
// /dev/zero) would be read without end or have its bytes taken from the
// analysis that reads it next.
TEST(Sha256, FileDigestRefusesWhatIsNotAPlainFile)
{
    test_files::ScratchFolder folder;
    std::string pipe = folder.File("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // A writer with a few bytes, so that a digest that reads the pipe ends.
    std::thread writer([&] {
        int fd = open(pipe.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, "abc", 3);
            close(fd);
        }
    });
    char hex[PF_SHA256_HEX_SIZE];
    uint64_t size = 0;
    int err = 0;
    EXPECT_FALSE(PfSha256File(pipe.c_str(), hex, &size, &err)) << "a pipe";
    EXPECT_EQ(err, PF_ERROR_ACCESS);
    EXPECT_STREQ(hex, "");
    // Lets the writer go when the digest did not open the pipe.
    int release = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    close(release);

    EXPECT_FALSE(PfSha256File(folder.Path().c_str(), hex, &size, &err)) << "a folder";
}

// Streams hashed beside their writer give the digests of their bytes, in
// pieces that fill and cross its blocks and alternate between streams, with
// the thread and without one.
TEST(Sha256, StreamsHashedAsideGiveTheDigestsOfTheirBytes)
{
    std::string bytes[2];
    for (size_t i = 0; i < 3 * 65536 + 77; ++i) {
        bytes[0] += (char)(i * 7 + i / 251);
        bytes[1] += (char)(i * 13 + 5);
    }
    // The piece each stream gives in turn; the last piece of a stream is what is left.
    const size_t pieces[][2] = {{1, 1}, {65536, 3}, {70000, 65535}, {65535, 1}, {200000, 200000}};
    for (int threads : {1, 0})
    for (const auto &piece : pieces) {
        SCOPED_TRACE(std::to_string(piece[0]) + "/" + std::to_string(piece[1]) +
                     (threads ? "" : ", no thread"));
        PfWorkerAllowThreads(threads);
        PfSha256Aside *aside = PfSha256AsideStart(2);
        ASSERT_NE(aside, nullptr);
        size_t at[2] = {0, 0};
        while (at[0] < bytes[0].size() || at[1] < bytes[1].size())
            for (int s = 0; s < 2; ++s) {
                size_t n = std::min(piece[s], bytes[s].size() - at[s]);
                PfSha256AsideUpdate(aside, s, bytes[s].data() + at[s], n);
                at[s] += n;
            }
        char hex[2][PF_SHA256_HEX_SIZE];
        PfSha256AsideEnd(aside, hex);
        EXPECT_EQ(hex[0], Digest(bytes[0]));
        EXPECT_EQ(hex[1], Digest(bytes[1]));
    }
    PfWorkerAllowThreads(1);
    // A fork between the bytes: the hash goes on after it, and the child,
    // which has none of the thread, may start threads of its own.
    PfSha256Aside *forked = PfSha256AsideStart(1);
    PfSha256AsideUpdate(forked, 0, bytes[0].data(), 100000);
    PfChild child;
    ASSERT_EQ(PfChildStart(&child, ThreadStarter, nullptr, nullptr, 0), 1);
    int started = 0;
    EXPECT_EQ(PfPipeRead(child.fromChild, &started, sizeof started), 1);
    EXPECT_EQ(started, 1);
    PfChildEnd(&child);
    PfSha256AsideUpdate(forked, 0, bytes[0].data() + 100000, bytes[0].size() - 100000);
    char forkedHex[1][PF_SHA256_HEX_SIZE];
    PfSha256AsideEnd(forked, forkedHex);
    EXPECT_EQ(forkedHex[0], Digest(bytes[0]));
    // A stream given nothing has the digest of nothing.
    PfSha256Aside *aside = PfSha256AsideStart(1);
    char hex[1][PF_SHA256_HEX_SIZE];
    PfSha256AsideEnd(aside, hex);
    EXPECT_STREQ(hex[0], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
