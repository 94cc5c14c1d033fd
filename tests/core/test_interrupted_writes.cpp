// A settings save or a renewal of the coverage-index cache killed at any
// moment leaves the old file or the new one, whole: a program that saves (or
// renews) in a loop is killed with SIGKILL at random moments, and the file is
// checked after each kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include <httplib.h>

#include "lidar_core/aws_operations.h"
#include "test_support.h"
#include "utils/config.h"

extern char** environ;

namespace ombrivo {
namespace {

using testing::read_file;
using testing::write_file;

// The save_loop program, started once with `args` and HOME set to `home`;
// it forks the writers that the test kills.
class Writers {
public:
    Writers(const fs::path& home, std::vector<std::string> args) {
        int to_child[2], from_child[2];
        if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::system_error(errno, std::generic_category());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
        }
        env.push_back("HOME=" + home.string());
        args.insert(args.begin(), OMBRIVO_SAVE_LOOP);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int rc = ::posix_spawn(&pid_, OMBRIVO_SAVE_LOOP, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_child[0]);
        ::close(from_child[1]);
        commands_ = to_child[1];
        answers_ = from_child[0];
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn");
    }
    ~Writers() {
        if (writer_ > 0) kill_writer();
        ::close(commands_);  // save_loop ends at the end of its input
        ::close(answers_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Forks a writer; it is writing when this returns. Its process id.
    pid_t start_writer() {
        command('g');
        answer(&writer_, sizeof writer_);
        return writer_;
    }
    // True when the writer was still writing: SIGKILL ended it, not a failure of its own.
    bool kill_writer() {
        ::kill(writer_, SIGKILL);
        writer_ = -1;
        command('w');
        int status = 0;
        answer(&status, sizeof status);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    void command(char c) {
        if (::write(commands_, &c, 1) != 1) throw std::runtime_error("save_loop does not listen");
    }
    void answer(void* data, size_t size) {
        if (::read(answers_, data, size) != static_cast<ssize_t>(size)) throw std::runtime_error("save_loop does not answer");
    }

    pid_t pid_ = -1;
    pid_t writer_ = -1;
    int commands_ = -1, answers_ = -1;
};

// Temporary files beside `file` whose names begin with the file's temporary
// prefix and then `writer` (empty: any writer).
size_t temporaries_of(const fs::path& file, const std::string& writer = "") {
    const std::string prefix = "." + file.filename().string() + ".tmp-" + writer;
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        n += entry.path().filename().string().rfind(prefix, 0) == 0;
    }
    return n;
}

// The file's inode number: a rename onto the file changes it.
ino_t inode_of(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// How long a fresh writer takes to replace `file` for the first time: the
// median of a few tries, which a busy machine's odd slow start does not move.
// A sanitizer build's writers take many times longer than a plain build's,
// so the moments to kill at are scaled by this.
std::chrono::microseconds first_replace_time(Writers& writers, const fs::path& file) {
    using clock = std::chrono::steady_clock;
    std::vector<clock::duration> times;
    for (int i = 0; i < 7; ++i) {
        const ino_t before = inode_of(file);
        const auto start = clock::now();
        writers.start_writer();
        while (inode_of(file) == before) {
            if (clock::now() - start > std::chrono::seconds(60)) throw std::runtime_error("the writer never replaced the file");
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        times.push_back(clock::now() - start);
        writers.kill_writer();
    }
    std::nth_element(times.begin(), times.begin() + 3, times.end());
    return std::chrono::duration_cast<std::chrono::microseconds>(times[3]);
}

// Kills a writer `kills` times, each after a random pause of up to twice the
// time a writer takes to replace the file once (so that kills land before,
// during and after the first and the second write), and checks after each
// kill that `file` holds one of `whole`. Then `clean_write` writes the file
// once more, in this process, and nothing that the killed writers left behind
// may remain.
void kill_at_random_moments(Writers& writers, int kills, const fs::path& file, const std::vector<std::string>& whole,
                            const std::function<void()>& clean_write) {
    const std::chrono::microseconds max_pause = 2 * first_replace_time(writers, file);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> pause(0, max_pause.count());
    std::vector<int> seen(whole.size(), 0);
    size_t interrupted = 0;
    for (int i = 0; i < kills; ++i) {
        const pid_t writer = writers.start_writer();
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        ASSERT_TRUE(writers.kill_writer()) << "the writer stopped by itself";
        const std::string now = read_file(file);
        const auto it = std::find(whole.begin(), whole.end(), now);
        ASSERT_NE(it, whole.end()) << "kill " << i << " (seed " << seed << ") left " << now.size() << " bytes";
        ++seen[static_cast<size_t>(it - whole.begin())];
        ASSERT_NO_THROW(parse_json_document(now));
        // A temporary file of this writer: the kill landed before its rename.
        interrupted += temporaries_of(file, std::to_string(writer) + "-") > 0;
    }
    std::cout << kills << " kills within " << max_pause.count() << " us (seed " << seed << "): " << interrupted << " during a write, "
              << temporaries_of(file) << " temporary files left;";
    for (size_t k = 0; k < seen.size(); ++k) std::cout << " version " << k << " found " << seen[k] << " times;";
    std::cout << std::endl;
    EXPECT_GT(interrupted, 0u) << "no kill landed while a file was being written";

    clean_write();
    EXPECT_EQ(temporaries_of(file), 0u) << "a clean write left the killed writers' temporary files";
    const std::string last = read_file(file);
    EXPECT_NE(std::find(whole.begin(), whole.end(), last), whole.end());
}

TEST(InterruptedWrites, SettingsFileIsAlwaysTheOldOrTheNewRecord) {
    // The writers and this process's final save share one home.
    testing::IsolatedPlatform iso;
    const fs::path& tmp = iso.tmp();
    const fs::path& home = iso.home();
    const fs::path file = iso.config_file();
    // Two records large enough that a kill often lands while one is written.
    std::vector<std::string> texts;
    for (int k = 0; k < 2; ++k) {
        ordered_json record = get_default_config();
        record["aws_renewal_days"] = k + 1;
        record["binary_overrides"] = {{"pdal", {{"enabled", true}, {"path", std::string(20000, char('a' + k))}}}};
        texts.push_back(to_json_text(record, JsonEscape::Utf8AsIs));
        write_file(tmp / (k == 0 ? "a.json" : "b.json"), texts.back());
    }
    write_file(file, texts[0]);
    const std::vector<std::string> args = {"settings", (tmp / "a.json").string(), (tmp / "b.json").string()};
    Writers writers(home, args);
    kill_at_random_moments(writers, 1000, file, texts, [&] { ASSERT_TRUE(save_config(parse_json_document(texts[1]))); });
}

// Serves two versions of a document at /index.geojson on 127.0.0.1, in turn:
// each renewal downloads the other one.
class AlternatingServer {
public:
    explicit AlternatingServer(std::vector<std::string> versions) : versions_(std::move(versions)) {
        server_.Get("/index.geojson", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(versions_[next_++ % versions_.size()], "application/geo+json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
        // The socket listens already: requests wait in its queue until the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~AlternatingServer() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/index.geojson"; }

private:
    std::vector<std::string> versions_;
    std::atomic<size_t> next_{0};
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

TEST(InterruptedWrites, IndexCacheIsAlwaysTheOldOrTheNewIndex) {
    // The writers and this process's final renewal share one home.
    testing::IsolatedPlatform iso;
    const fs::path& home = iso.home();
    const fs::path folder = iso.config_file().parent_path();
    const fs::path file = folder / "aws_resources.geojson";
    // Two versions of the fixture index, the collections repeated under names
    // of their own, large enough that a kill often lands while one is written.
    const ordered_json fixture = parse_json_document(read_file(testing::fixtures_dir() / "store" / "index.geojson"));
    std::vector<std::string> texts;
    for (int k = 0; k < 2; ++k) {
        ordered_json index = fixture;
        index["features"] = ordered_json::array();
        for (int copy = 0; copy < 60; ++copy) {
            for (ordered_json feature : fixture["features"]) {
                feature["properties"]["name"] = feature["properties"]["name"].get<std::string>() + "_v" +
                                                std::to_string(k) + "_" + std::to_string(copy);
                index["features"].push_back(std::move(feature));
            }
        }
        texts.push_back(to_json_text(index, JsonEscape::Utf8AsIs));
    }
    AlternatingServer server(texts);
    // Every call renews: the cache is always older than 0 days.
    write_file(folder / "config.json",
               to_json_text({{"aws_index_url", server.url()}, {"aws_renewal_days", 0}}, JsonEscape::Utf8AsIs));
    write_file(file, texts[0]);
    Writers writers(home, {"index"});
    kill_at_random_moments(writers, 1000, file, texts, [] { ensure_aws_index(); });
}

}  // namespace
}  // namespace ombrivo
