// The remote compression cache: its settings and URLs, the upload queue, the
// store against a real server (Debian's nginx with WebDAV PUT, started here),
// and build farms of archivers sharing one server.
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include "archive/lz4_block_reader.h"
#include "cache/compression_cache.h"
#include "cache/layered_store.h"
#include "cache/local_store.h"
#include "remote/remote_budget.h"
#include "remote/remote_store.h"
#include "remote/remote_url.h"
#include "remote/upload_queue.h"
#include "runtime/cache_warnings.h"
#include "runtime/warning_log.h"
#include "store/cache_entry.h"
#include "store/cache_settings.h"
#include "store/remote_counters.h"
#include "support/archive_contents.h"
#include "support/loopback_ports.h"
#include "support/nginx_server.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace zelkor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

CacheKey KeyOf(const std::string& raw)
{
    return CacheKey::Of(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
}

// The entry the archiver stores for `raw`, as LZ4 high compression makes it.
std::string EntryOf(const std::string& raw, const std::string& content)
{
    std::string block(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(content.size()))), '\0');
    block.resize(static_cast<std::size_t>(LZ4_compress_HC(content.data(), block.data(), static_cast<int>(content.size()),
                                                          static_cast<int>(block.size()), LZ4HC_CLEVEL_DEFAULT)));
    const Bytes bytes = ToBytes(block);
    const CacheEntry::Header header = CacheEntry::Encode(KeyOf(raw), raw.size(), bytes);
    return std::string(header.begin(), header.end()) + block;
}

// --- Settings, URLs, counters ------------------------------------------------------

TEST(RemoteCacheTest, UrlsKeepTheirCredentialsToThemselves)
{
    const CacheKey key = KeyOf("x");
    const std::string hex = key.Hex();
    const struct {
        const char* text;
        const char* entry;  // null: refused
        const char* shown;
    } cases[] = {
        {"http://cache.farm:8080/zelkor", "http://cache.farm:8080/zelkor/", "http://cache.farm:8080/zelkor"},
        {"https://ci:s3cret@cache.farm/a/b//", "https://ci:s3cret@cache.farm/a/b/", "https://cache.farm/a/b"},
        {"HTTP://Host", "HTTP://Host/", "http://Host"},
        // Credentials run to the last '@', a '/' or '@' in them included, and
        // reach the client encoded; nothing of them is ever shown.
        {"http://u:p@ss@host/c", "http://u:p%40ss@host/c/", "http://host/c"},
        {"http://ci:pa/ss@cache.farm/a", "http://ci:pa%2Fss@cache.farm/a/", "http://cache.farm/a"},
        {"http://ci:a/b@c/d@host", "http://ci:a%2Fb%40c%2Fd@host/", "http://host"},
        {"http://ci:pa%2Fss@host", "http://ci:pa%2Fss@host/", "http://host"},
        {"http://host/team%40x", "http://host/team%40x/", "http://host/team%40x"},
        {"ftp://u:pa/ss@host/c", nullptr, "ftp://host/c"},
        {"http://u:pa/ss@", nullptr, "http://"},
        {"http://u:pa/ss@host/a b", nullptr, "http://host/a b"},
        {"pa/ss@host", nullptr, "host"},
        {"ftp://host/c", nullptr, "ftp://host/c"},
        {"host/c", nullptr, "host/c"},
        {"http://", nullptr, "http://"},
        {"http://user:pw@", nullptr, "http://"},
        {"http://host/c?x=1", nullptr, "http://host/c?x=1"},
        {"http://host/c#top", nullptr, "http://host/c#top"},
        {"http://host/a b", nullptr, "http://host/a b"},
        {"http://host/\r\nX: y", nullptr, "http://host/\r\nX: y"},
        {"http://:80/c", nullptr, "http://:80/c"},
        {"http://me:pw@:80/c", nullptr, "http://:80/c"},
    };
    for (const auto& c : cases) {
        const std::optional<RemoteUrl> url = RemoteUrl::Parse(c.text);
        ASSERT_EQ(url.has_value(), c.entry != nullptr) << c.text;
        if (url) {
            EXPECT_EQ(url->EntryUrl(key), c.entry + hex.substr(0, 2) + "/" + hex) << c.text;
            EXPECT_EQ(url->Shown(), c.shown) << c.text;
        } else {
            EXPECT_EQ(RemoteUrl::ShownOf(c.text), c.shown) << c.text;
        }
    }
}

TEST(RemoteCacheTest, SettingsFromTheEnvironment)
{
    static std::map<std::string, const char*> variables;
    const auto lookup = [](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second;
    };
    const auto read = [&](std::map<std::string, const char*> set) {
        variables = std::move(set);
        return CacheSettings::FromEnvironment(lookup);
    };
    using Warnings = std::vector<std::string>;
    const struct {
        const char* remote;
        const char* mode;
        const char* timeout;
        bool readOnly;
        long milliseconds;
        Warnings warnings;
    } cases[] = {
        {"http://h/c", nullptr, nullptr, false, 10'000, {}},
        {"http://h/c", "", "", false, 10'000, {}},
        {"http://h/c", "read-write", "2.5", false, 2'500, {}},
        {"http://h/c", "read-only", "1", true, 1'000, {}},
        // A misspelt mode never writes.
        {"http://h/c", "readonly", "0.05", true, 50,
         {"ZELKOR_REMOTE_CACHE_MODE=\"readonly\" is not read-only or read-write, taken as read-only!"}},
        {"http://h/c", "READ-WRITE", "0", true, 10'000,
         {"ZELKOR_REMOTE_CACHE_MODE=\"READ-WRITE\" is not read-only or read-write, taken as read-only!",
          "ZELKOR_REMOTE_CACHE_TIMEOUT=\"0\" is not a number of seconds, taken as 10!"}},
        {"http://h/c", nullptr, "10s", false, 10'000,
         {"ZELKOR_REMOTE_CACHE_TIMEOUT=\"10s\" is not a number of seconds, taken as 10!"}},
        // Without a remote nothing about it is said.
        {"", "nonsense", "nonsense", true, 10'000, {}},
    };
    for (const auto& c : cases) {
        const CacheSettings settings = read({{"ZELKOR_REMOTE_CACHE", c.remote},
                                             {"ZELKOR_REMOTE_CACHE_MODE", c.mode},
                                             {"ZELKOR_REMOTE_CACHE_TIMEOUT", c.timeout},
                                             {"ZELKOR_REMOTE_CACHE_TOKEN", "t0ken"}});
        EXPECT_EQ(settings.RemoteEnabled(), *c.remote != '\0') << c.remote;
        EXPECT_EQ(settings.remoteReadOnly, c.readOnly) << (c.mode ? c.mode : "unset");
        EXPECT_EQ(settings.remoteTimeout.count(), c.milliseconds) << (c.timeout ? c.timeout : "unset");
        EXPECT_EQ(CacheWarnings::OfRemote(settings), c.warnings);
        EXPECT_EQ(settings.remoteToken, "t0ken");
        EXPECT_FALSE(settings.Enabled());
    }

    const struct {
        const char* text;
        long milliseconds;  // 0: refused
    } seconds[] = {{"1", 1000}, {"0.5", 500}, {"2.25", 2250}, {"0.001", 1}, {"3600", 3'600'000},
                   {"3600.001", 0}, {"0", 0}, {"0.000", 0}, {"1.", 0}, {".5", 0}, {"1.2345", 0},
                   {"-1", 0}, {"1e3", 0}, {"", 0}, {"99999999999999999999", 0}};
    for (const auto& c : seconds)
        EXPECT_EQ(CacheSettings::ParseSeconds(c.text).value_or(std::chrono::milliseconds(0)).count(), c.milliseconds)
            << c.text;
}

TEST(RemoteCacheTest, TheLastRunsRecordReadsBack)
{
    RemoteCounters counters;
    counters.hits = 1;
    counters.misses = 2;
    counters.damaged = 3;
    counters.uploads = 4;
    counters.uploadsDropped = 5;
    counters.bytesDown = std::uint64_t{1} << 40;
    counters.bytesUp = 7;
    counters.unusable = true;
    const std::vector<std::uint8_t> bytes = counters.Encode("http://h:1/c");
    ASSERT_EQ(bytes.size(), RemoteCounters::NumbersSize + 12);
    const std::optional<RemoteCounters::Record> record = RemoteCounters::Decode(bytes);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->url, "http://h:1/c");
    EXPECT_EQ(record->counters.bytesDown, std::uint64_t{1} << 40);
    EXPECT_EQ(record->counters.uploadsDropped, 5u);
    EXPECT_TRUE(record->counters.unusable);
    EXPECT_EQ(record->counters.Encode(record->url), bytes);
    EXPECT_FALSE(RemoteCounters::Decode(std::span(bytes).first(RemoteCounters::NumbersSize - 1)));
}

// --- The upload queue ------------------------------------------------------------

TEST(RemoteCacheTest, TheUploadQueueDropsRatherThanWaits)
{
    // The first upload is held until the test lets it go, so what queues behind
    // it is known exactly.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<std::string> uploaded;
    std::mutex mutex;
    bool first = true;
    int failures = 0;
    UploadQueue queue(
        [&](const CacheKey&, std::span<const std::uint8_t> header, std::span<const std::uint8_t> block) {
            if (first) {
                first = false;
                started.set_value();
                released.wait();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            uploaded.emplace_back(reinterpret_cast<const char*>(header.data()), header.size());
            uploaded.back().append(reinterpret_cast<const char*>(block.data()), block.size());
            return uploaded.back() != "fail";
        },
        [&] { ++failures; }, 100);
    const auto push = [&](const std::string& header, const std::string& block) {
        queue.Push(KeyOf(header), std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()),
                   std::span(reinterpret_cast<const std::uint8_t*>(block.data()), block.size()));
    };
    push("a", std::string(59, 'a'));
    started.get_future().wait();
    push("b", std::string(39, 'b'));  // 60 + 40: at the bound
    push("c", "c");                   // past it: dropped
    EXPECT_EQ(queue.Dropped(), 1u);
    EXPECT_FALSE(queue.Drain(std::chrono::milliseconds(1)));
    release.set_value();
    EXPECT_TRUE(queue.Drain(std::chrono::seconds(30)));
    push("fa", "il");
    EXPECT_TRUE(queue.Drain(std::chrono::seconds(30)));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(queue.Dropped(), 2u);  // the failed one too
    queue.Stop();
    push("d", "d");
    EXPECT_EQ(queue.Dropped(), 3u);
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(uploaded, (std::vector<std::string>{"a" + std::string(59, 'a'), "b" + std::string(39, 'b'), "fail"}));
}

// --- The store against a server ----------------------------------------------------

std::unique_ptr<RemoteStore> StoreAt(const std::string& url, long timeoutMilliseconds = 10'000)
{
    const std::optional<RemoteUrl> parsed = RemoteUrl::Parse(url);
    EXPECT_TRUE(parsed) << url;
    return parsed ? RemoteStore::Open(*parsed, {std::chrono::milliseconds(timeoutMilliseconds), {}}) : nullptr;
}

TEST(RemoteStoreTest, PutThenGetOverOneConnection)
{
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    const std::unique_ptr<RemoteStore> store = StoreAt(server.Url("farm/cache/"));
    ASSERT_TRUE(store);
    const std::string raw = testing::CompressibleText(300'000, 3);
    const std::string entry = EntryOf(raw, raw);
    const CacheKey key = KeyOf(raw);
    const Bytes bytes = ToBytes(entry);
    const auto header = std::span(bytes).first(CacheEntry::HeaderSize);
    const auto block = std::span(bytes).subspan(CacheEntry::HeaderSize);
    Bytes room;
    const CacheStore::Buffer buffer = [&](std::size_t size) {
        room.assign(size, 0);
        return std::span(room);
    };

    EXPECT_EQ(store->Get(key, CacheEntry::MaxSize(raw.size()), buffer).kind, CacheStore::Got::Kind::Missing);
    ASSERT_TRUE(store->Put(key, header, block));
    EXPECT_EQ(testing::ReadFile(server.Root() / "farm" / "cache" / key.Hex().substr(0, 2) / key.Hex()), entry);
    ASSERT_TRUE(store->Put(key, header, block));  // the same again replaces it
    const CacheStore::Got got = store->Get(key, CacheEntry::MaxSize(raw.size()), buffer);
    ASSERT_EQ(got.kind, CacheStore::Got::Kind::Found);
    EXPECT_EQ(std::string(got.entry.begin(), got.entry.end()), entry);
    // A body one byte larger than any entry for the size is refused unread.
    EXPECT_EQ(store->Get(key, entry.size() - 1, buffer).kind, CacheStore::Got::Kind::Failed);

    const RemoteCounters counted = store->Counted();
    EXPECT_EQ(counted.misses, 1u);
    EXPECT_EQ(counted.uploads, 2u);
    EXPECT_EQ(counted.bytesUp, 2 * entry.size());
    EXPECT_EQ(counted.bytesDown, entry.size());
    const std::vector<std::string> requests = server.Requests();
    const std::string path = "/farm/cache/" + key.Hex().substr(0, 2) + "/" + key.Hex();
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ(requests[0], "GET " + path + " 404");
    EXPECT_EQ(requests[1], "PUT " + path + " 201");
    EXPECT_EQ(requests[2], "PUT " + path + " 204");
    EXPECT_EQ(requests[3], "GET " + path + " 200");
}

TEST(RemoteStoreTest, EveryFailureIsFailedAndNoneWaitsPastItsTime)
{
    // A password with a '/' in it, as generated passwords often have.
    testing::NginxServer server({"agent", "ri/ght"});
    ASSERT_TRUE(server.Started()) << server.Failure();
    testing::SilentServer silent;
    ASSERT_GT(silent.Port(), 0);
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string url;
        CacheStore::Got::Kind get;
        bool put;
    } cases[] = {
        {"http://agent:ri/ght@127.0.0.1:" + port + "/cache", CacheStore::Got::Kind::Missing, true},
        {"http://agent:ri%2Fght@127.0.0.1:" + port + "/cache", CacheStore::Got::Kind::Found, true},  // as put
        {"http://agent:wrong@127.0.0.1:" + port + "/cache", CacheStore::Got::Kind::Failed, false},
        {server.Url("cache"), CacheStore::Got::Kind::Failed, false},
        {"http://agent:ri/ght@127.0.0.1:" + port + "/failing/cache", CacheStore::Got::Kind::Failed, false},
        {"http://127.0.0.1:" + std::to_string(testing::RefusingPort()) + "/cache", CacheStore::Got::Kind::Failed,
         false},
        {silent.Url(), CacheStore::Got::Kind::Failed, false},
        {"https://127.0.0.1:" + port + "/cache", CacheStore::Got::Kind::Failed, false},  // no TLS there
    };
    const std::string raw = testing::CompressibleText(5000, 1);
    const Bytes entry = ToBytes(EntryOf(raw, raw));
    Bytes room;
    for (const auto& c : cases) {
        const std::unique_ptr<RemoteStore> store = StoreAt(c.url, 500);
        ASSERT_TRUE(store);
        const auto began = std::chrono::steady_clock::now();
        const CacheStore::Got got = store->Get(KeyOf(raw), 1 << 20, [&](std::size_t size) {
            room.assign(size, 0);
            return std::span(room);
        });
        EXPECT_EQ(got.kind, c.get) << c.url;
        EXPECT_EQ(store->Put(KeyOf(raw), std::span(entry).first(CacheEntry::HeaderSize),
                             std::span(entry).subspan(CacheEntry::HeaderSize)),
                  c.put)
            << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.url;
        const std::string unusable = CacheWarnings::Of(*store->Unusable());
        EXPECT_EQ(unusable.find("agent"), std::string::npos);
        EXPECT_EQ(unusable.find("ght"), std::string::npos);
    }
}

TEST(RemoteStoreTest, MissesThatCostTooMuchSpendTheBudget)
{
    // Each row: the request timeout, how long each miss takes, how many threads
    // wait on the server, and after how many misses the remote is given up (0:
    // not within 100). The clock moves only within the misses, as if the run
    // did nothing else.
    using std::chrono::milliseconds;
    const struct {
        long timeout;
        long miss;
        std::size_t lanes;
        int givenUpAfter;
    } cases[] = {
        {10'000, 9'900, 1, 2},                      // a 404 just inside the timeout
        {10'000, 1'000, 4, RemoteBudget::MaxSlow},  // slow is a second at most
        {1'000, 250, 1, RemoteBudget::MaxSlow},     // or a quarter of the timeout
        {1'000, 200, 1, 51},                        // not slow: half the time, past ten seconds
        {1'000, 200, 2, 0},                         // the other thread's time is not spent waiting
        {10'000, 5, 1, 0},                          // a server on loopback
    };
    for (const auto& c : cases) {
        std::chrono::steady_clock::time_point now{};
        RemoteBudget budget(milliseconds(c.timeout), [&] { return now; });
        int givenUpAfter = 0;
        for (int miss = 1; miss <= 100 && givenUpAfter == 0; ++miss) {
            const auto began = budget.Now();
            now += milliseconds(c.miss);
            if (!budget.Missed(began, c.lanes))
                givenUpAfter = miss;
        }
        EXPECT_EQ(givenUpAfter, c.givenUpAfter) << c.timeout << " " << c.miss << " " << c.lanes;
        EXPECT_EQ(budget.Spent(), c.givenUpAfter != 0);
    }
}

TEST(RemoteStoreTest, ASlowServerIsGivenUpWithOneWarning)
{
    // Every GET a 404 that took 0.45 s of a 1 s timeout (by the test's own
    // clock): after eight, the remote is given up, warned about once, and never
    // asked again; the local cache goes on.
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    testing::TempDir dir;
    std::chrono::steady_clock::time_point now{};
    RemoteStore::Options options{std::chrono::milliseconds(1000), {}, [&] {
                                     now += std::chrono::milliseconds(450);
                                     return now;
                                 }};
    std::unique_ptr<RemoteStore> remote = RemoteStore::Open(*RemoteUrl::Parse(server.Url()), options);
    ASSERT_TRUE(remote);
    const RemoteStore& asked = *remote;
    std::ostringstream messages;
    WarningLog log(messages);
    CacheWarnings problems(log);
    CompressionCache cache(std::make_unique<LayeredStore>(LocalStore::Open((dir / "local").string(), {}),
                                                          std::move(remote), true, problems),
                           problems);
    Lz4BlockReader reader;
    Bytes room;
    for (int i = 0; i < 20; ++i) {
        const Bytes raw = ToBytes(testing::CompressibleText(1000, static_cast<unsigned>(i)));
        CompressionCache::Hit hit;
        std::uint32_t hash = 0;
        const auto outcome = cache.Find(CacheKey::Of(raw, hash), raw, [&](std::size_t size) {
            room.assign(size, 0);
            return std::span(room);
        }, reader, hit);
        EXPECT_EQ(outcome, CompressionCache::Outcome::Miss) << i;
    }
    EXPECT_EQ(messages.str(), "Cannot use remote cache " + server.Url() + "!\n");
    EXPECT_EQ(asked.Counted().misses, static_cast<std::uint64_t>(RemoteBudget::MaxSlow));
    EXPECT_TRUE(cache.Usable());
}

// --- Build farms: archivers sharing one server ------------------------------------

// A tree of sources with a script that packs it with a key seed, so that every
// build of the same tree gives the same bytes.
class Farm {
public:
    explicit Farm(int files = 10)
    {
        std::string listed;
        for (int i = 0; i < files; ++i) {
            const std::string name = "src/f" + std::to_string(i);
            // Compressible text of every size class, one of them mapped (256 KiB
            // and more), and a blob that does not compress.
            const std::string content = i == 0   ? testing::RandomBytes(4000, 9)
                                        : i == 1 ? testing::CompressibleText(400'000, 1)
                                                 : testing::CompressibleText(3000 + 5000 * i, i);
            contents_.push_back(content);
            dir_.Write(name, content);
            listed += "<File ArchivedPath=\"f" + std::to_string(i) + "\"><![CDATA[" + name + "]]></File>\n";
        }
        dir_.Write("seed", std::string(64, 's'));
        dir_.Write("s.xml", "<ScriptFile><CreateOrvanPack ArchivePath=\"a.pak\" BuildKeyfile=\"true\" "
                            "KeySeedPath=\"seed\">" +
                                listed + "</CreateOrvanPack></ScriptFile>");
    }

    const fs::path& Path() const { return dir_.path(); }
    const std::string& Content(int i) const { return contents_[static_cast<std::size_t>(i)]; }
    std::size_t Files() const { return contents_.size(); }

    // A build with `environment` (NAME=VALUE, or -u NAME) set for it.
    testing::ToolRun Build(const std::vector<std::string>& environment) const
    {
        std::vector<std::string> args;
        for (const char* variable : {"ZELKOR_CACHE_DIR", "ZELKOR_REMOTE_CACHE", "ZELKOR_REMOTE_CACHE_MODE",
                                     "ZELKOR_REMOTE_CACHE_TOKEN", "ZELKOR_REMOTE_CACHE_TIMEOUT"})
            args.insert(args.end(), {"-u", variable});
        args.insert(args.end(), environment.begin(), environment.end());
        args.push_back(ZELKOR_BINARY);
        args.push_back("s.xml");
        return testing::RunProgram("/usr/bin/env", args, dir_.path());
    }
    testing::StartedProgram Start(const std::vector<std::string>& environment) const
    {
        std::vector<std::string> args = environment;
        args.push_back(ZELKOR_BINARY);
        args.push_back("s.xml");
        return testing::StartedProgram("/usr/bin/env", args, dir_.path());
    }

    // The archive and key file of the last build.
    std::string Archive() const { return testing::ReadFile(dir_ / "a.pak") + testing::ReadFile(dir_ / "a.pak.zlk"); }
    // Its contents, read back and checked.
    std::vector<std::string> Contents() const
    {
        return testing::ArchivedContents(testing::ReadArchive(dir_ / "a.pak", dir_ / "a.pak.zlk"));
    }

    std::optional<LocalStore::Statistics> Cache(const std::string& name) const
    {
        return LocalStore::Inspect((dir_ / name).string());
    }

    // The path of the server's entry for source `i`, below `root`.
    fs::path EntryOn(const fs::path& root, int i) const
    {
        const std::string hex = KeyOf(Content(i)).Hex();
        return root / "cache" / hex.substr(0, 2) / hex;
    }

private:
    testing::TempDir dir_;
    std::vector<std::string> contents_;
};

std::size_t FilesBelow(const fs::path& root)
{
    std::size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

TEST(RemoteCacheRunTest, AnotherAgentBuildsFromTheServerTheSameBytes)
{
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    Farm farm;
    const std::string remote = "ZELKOR_REMOTE_CACHE=" + server.Url();
    ASSERT_EQ(farm.Build({}).status, 0);
    const std::string plain = farm.Archive();

    // Agent A fills the server; agent B, with a directory of its own, takes every
    // entry from it and keeps them; agent C has no directory at all.
    const testing::ToolRun a = farm.Build({"ZELKOR_CACHE_DIR=a", remote});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(farm.Archive(), plain);
    EXPECT_EQ(FilesBelow(server.Root()), farm.Files());
    const testing::ToolRun b = farm.Build({"ZELKOR_CACHE_DIR=b", remote});
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(farm.Archive(), plain);
    const testing::ToolRun c = farm.Build({remote});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(farm.Archive(), plain);

    const auto statistics = farm.Cache("b");
    ASSERT_TRUE(statistics && statistics->remote);
    EXPECT_EQ(statistics->entries, farm.Files());
    EXPECT_EQ(statistics->counters.hits, farm.Files());
    EXPECT_EQ(statistics->remote->url, server.Url());
    EXPECT_EQ(statistics->remote->counters.hits, farm.Files());
    EXPECT_EQ(statistics->remote->counters.misses, 0u);
    EXPECT_EQ(statistics->remote->counters.uploads, 0u);
    EXPECT_GT(statistics->remote->counters.bytesDown, 0u);
    const auto filled = farm.Cache("a");
    ASSERT_TRUE(filled && filled->remote);
    EXPECT_EQ(filled->remote->counters.misses, farm.Files());
    EXPECT_EQ(filled->remote->counters.uploads, farm.Files());
    EXPECT_EQ(filled->remote->counters.uploadsDropped, 0u);
    EXPECT_EQ(filled->remote->counters.bytesUp, filled->bytes);

    // What zelkor-inspect shows of A's run.
    const testing::ToolRun shown = testing::RunInspect({"cache", "a"}, farm.Path());
    EXPECT_EQ(shown.status, 0) << shown.err;
    const std::string files = std::to_string(farm.Files());
    EXPECT_NE(shown.out.find("\nlast run with the remote cache " + server.Url() + ": 0 hits, " + files +
                             " misses, 0 damaged entries, " + files + " uploads done, 0 dropped, "),
              std::string::npos)
        << shown.out;
    const testing::ToolRun json = testing::RunInspect({"cache", "b", "--json"}, farm.Path());
    EXPECT_NE(json.out.find(",\"remote\":{\"url\":\"" + server.Url() + "\",\"hits\":" + files +
                            ",\"misses\":0,\"damaged\":0,\"uploads\":0,\"uploadsDropped\":0,\"bytesDown\":"),
              std::string::npos)
        << json.out;

    // B's next build is served locally and asks the server nothing; the record
    // is of that run now, and reset with the counters.
    const std::size_t asked = server.Requests().size();
    EXPECT_EQ(farm.Build({"ZELKOR_CACHE_DIR=b", remote}).status, 0);
    EXPECT_EQ(server.Requests().size(), asked);
    EXPECT_EQ(farm.Archive(), plain);
    const auto after = farm.Cache("b");
    ASSERT_TRUE(after && after->remote);
    EXPECT_EQ(after->remote->counters.hits + after->remote->counters.misses, 0u);
    EXPECT_NE(testing::RunInspect({"cache", "b", "--reset", "--json"}, farm.Path()).out.find("\"remote\":null"),
              std::string::npos);
}

TEST(RemoteCacheRunTest, ADamagedEntryOnTheServerIsAMissAndMendedThere)
{
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    Farm farm;
    const std::string remote = "ZELKOR_REMOTE_CACHE=" + server.Url();
    ASSERT_EQ(farm.Build({"ZELKOR_CACHE_DIR=a", remote}).status, 0);
    const std::vector<std::string> contents = farm.Contents();
    const std::string plain = farm.Archive();
    const int victim = 1;
    const fs::path entry = farm.EntryOn(server.Root(), victim);
    const std::string good = testing::ReadFile(entry);
    std::string other = farm.Content(victim);
    other.replace(0, 12, "rm -rf /home");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"wrong bytes under a right name", testing::RandomBytes(good.size(), 4)},
        {"a valid block of other content", EntryOf(farm.Content(victim), other)},
        {"truncated", good.substr(0, good.size() / 2)},
        {"empty", ""},
    };
    int agent = 0;
    for (const auto& c : cases) {
        testing::WriteFile(entry, c.bytes);
        const std::string local = "ZELKOR_CACHE_DIR=b" + std::to_string(agent++);
        const testing::ToolRun built = farm.Build({local, remote});
        EXPECT_EQ(built.status, 1) << c.name;
        EXPECT_EQ(built.err, "Remote cache " + server.Url() + " sent a damaged entry " +
                                 KeyOf(farm.Content(victim)).Hex() + "!\n")
            << c.name;
        EXPECT_EQ(farm.Contents(), contents) << c.name;
        EXPECT_EQ(farm.Archive(), plain) << c.name;
        // The agent compressed it again and put the right entry back.
        EXPECT_EQ(testing::ReadFile(entry), good) << c.name;
        const auto statistics = farm.Cache(local.substr(17));
        ASSERT_TRUE(statistics && statistics->remote) << c.name;
        EXPECT_EQ(statistics->remote->counters.damaged, 1u) << c.name;
        EXPECT_EQ(statistics->remote->counters.hits, farm.Files() - 1) << c.name;
        EXPECT_EQ(statistics->remote->counters.uploads, 1u) << c.name;
    }
}

TEST(RemoteCacheRunTest, AServerThatCannotBeUsedIsOneWarningAndTheBuildGoesOn)
{
    testing::NginxServer server({"agent", "right"});
    ASSERT_TRUE(server.Started()) << server.Failure();
    testing::SilentServer silent;
    ASSERT_GT(silent.Port(), 0);
    Farm farm;
    ASSERT_EQ(farm.Build({}).status, 0);
    const std::string plain = farm.Archive();
    const std::string port = std::to_string(server.Port());
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::RefusingPort()) + "/cache";
    ASSERT_EQ(farm.Build({"ZELKOR_REMOTE_CACHE=http://agent:right@127.0.0.1:" + port + "/cache"}).status, 0);
    // An entry on the server larger than any entry for its source.
    testing::WriteFile(farm.EntryOn(server.Root(), 2), std::string(farm.Content(2).size() + 100, 'x'));

    const struct {
        std::string url;
        std::string shown;
    } cases[] = {
        {refused, refused},
        {silent.Url(), silent.Url()},
        {"http://agent:wrong@127.0.0.1:" + port + "/cache", server.Url()},
        {"http://agent:wr/ong@127.0.0.1:" + port + "/cache", server.Url()},
        {"http://agent:right@127.0.0.1:" + port + "/failing", server.Url("failing")},
        {"http://agent:right@127.0.0.1:" + port + "/cache", server.Url()},  // the oversized entry
        {"gopher://agent:right@127.0.0.1:" + port + "/cache", "gopher://127.0.0.1:" + port + "/cache"},
    };
    int agent = 0;
    for (const auto& c : cases) {
        const std::string local = "ZELKOR_CACHE_DIR=c" + std::to_string(agent++);
        const auto began = std::chrono::steady_clock::now();
        const testing::ToolRun built = farm.Build({local, "ZELKOR_REMOTE_CACHE=" + c.url, "ZELKOR_REMOTE_CACHE_TIMEOUT=1"});
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(8)) << c.url;
        EXPECT_EQ(built.status, 1) << c.url;
        EXPECT_EQ(built.err, "Cannot use remote cache " + c.shown + "!\n") << c.url;
        EXPECT_EQ(farm.Archive(), plain) << c.url;
        // The local cache goes on alone; what it records of the remote holds
        // no credentials either.
        const auto statistics = farm.Cache(local.substr(17));
        ASSERT_TRUE(statistics) << c.url;
        EXPECT_EQ(statistics->entries, farm.Files()) << c.url;
        if (statistics->remote) {
            EXPECT_EQ(statistics->remote->url, c.shown) << c.url;
        }
    }
}

TEST(RemoteCacheRunTest, ReadOnlyAgentsWriteNothing)
{
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    Farm farm;
    const std::vector<std::string> readOnly = {"ZELKOR_REMOTE_CACHE=" + server.Url(),
                                               "ZELKOR_REMOTE_CACHE_MODE=read-only"};
    std::vector<std::string> environment = readOnly;
    environment.push_back("ZELKOR_CACHE_DIR=r");
    const testing::ToolRun cold = farm.Build(environment);
    EXPECT_EQ(cold.status, 0) << cold.err;
    EXPECT_EQ(FilesBelow(server.Root()), 0u);

    // Filled by a trusted builder, then read by untrusted ones with one source
    // of their own changed: the hits come, and the miss is not written back.
    ASSERT_EQ(farm.Build({"ZELKOR_REMOTE_CACHE=" + server.Url()}).status, 0);
    testing::WriteFile(farm.Path() / "src/f3", "a change on a branch");
    environment.back() = "ZELKOR_CACHE_DIR=r2";
    const testing::ToolRun warm = farm.Build(environment);
    EXPECT_EQ(warm.status, 0) << warm.err;
    EXPECT_EQ(FilesBelow(server.Root()), farm.Files());
    const auto statistics = farm.Cache("r2");
    ASSERT_TRUE(statistics && statistics->remote);
    EXPECT_EQ(statistics->remote->counters.hits, farm.Files() - 1);
    EXPECT_EQ(statistics->remote->counters.uploads + statistics->remote->counters.uploadsDropped, 0u);
    std::size_t puts = 0;
    for (const std::string& request : server.Requests())
        puts += request.rfind("PUT ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(puts, farm.Files());  // the trusted builder's
}

TEST(RemoteCacheRunTest, TwoAgentsFillOneServerAtOnce)
{
    testing::NginxServer server;
    ASSERT_TRUE(server.Started()) << server.Failure();
    Farm farm(24);
    ASSERT_EQ(farm.Build({}).status, 0);
    const std::string plain = farm.Archive();
    // Both write their archives into the same place: they run in directories of
    // their own, over the same sources.
    testing::TempDir second;
    fs::copy(farm.Path(), second.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const std::string remote = "ZELKOR_REMOTE_CACHE=" + server.Url();
    testing::StartedProgram one = farm.Start({"ZELKOR_CACHE_DIR=one", remote});
    testing::StartedProgram two("/usr/bin/env", {"ZELKOR_CACHE_DIR=two", remote, ZELKOR_BINARY, "s.xml"},
                                second.path());
    const testing::ToolRun first = one.Wait();
    const testing::ToolRun other = two.Wait();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(farm.Archive(), plain);
    EXPECT_EQ(testing::ReadFile(second / "a.pak") + testing::ReadFile(second / "a.pak.zlk"), plain);

    // Whatever order their uploads met in, the server holds every entry whole.
    const testing::ToolRun third = farm.Build({remote});
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(farm.Archive(), plain);
    EXPECT_EQ(FilesBelow(server.Root()), farm.Files());
    for (int i = 0; i < static_cast<int>(farm.Files()); ++i) {
        const std::string stored = testing::ReadFile(farm.EntryOn(server.Root(), i));
        const Bytes bytes = ToBytes(stored);
        std::span<const std::uint8_t> block;
        EXPECT_EQ(CacheEntry::Decode(bytes, KeyOf(farm.Content(i)), farm.Content(i).size(), block),
                  CacheEntry::Status::Ok)
            << i;
    }
}

}  // namespace
}  // namespace zelkor
