// Child processes on POSIX systems: vfork and execve, a close-on-exec pipe
// that carries the errno of a failed exec back to the parent, and one reader
// thread per child that drains both output pipes with poll() until they close.
//
// Each child leads a process group of its own, and signals go to the whole
// group, so whatever a tool starts itself ends with it. On Linux a child is
// also killed by the kernel when the application dies, however it dies.
#include "system/process.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace ombrivo {

// How much one read takes from a pipe at the most.
constexpr size_t READ_SIZE = 64 * 1024;

struct ChildProcess::Impl {
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;

    int out_fd = -1;
    int err_fd = -1;
    int stop_read = -1;   // a byte on this pipe tells the reader to give up
    int stop_write = -1;
    std::thread reader;
    // What each stream carried so far.
    struct Buffer {
        std::string text;
        std::string take();
        void clear();
    };
    Buffer out;
    Buffer err;
    size_t output_limit = 0;
    bool overflowed = false;  // written by the reader, read after it has been joined

    void read_until_closed();
    void stop_reader();
    void join_reader();
};

namespace {

// Live children. Reaping and signalling both happen under this lock, so a
// signal can never reach a process id that was already reaped and reused.
std::mutex g_registry_mutex;
std::set<ChildProcess::Impl*> g_registry;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int decode_status(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return -WTERMSIG(st);
    return -1;
}

// Under g_registry_mutex: collect the exit status if the child has ended.
void reap_if_ended_locked(ChildProcess::Impl& impl) {
    if (impl.reaped) return;
    // A program that has ended may have left processes of its own behind
    // (holding its output pipes open, for instance): they end with it. The
    // ended child is still a zombie here, so its group id is still its own.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == impl.pid)
        ::kill(-impl.pid, SIGKILL);
    int st = 0;
    pid_t r;
    do {
        r = ::waitpid(impl.pid, &st, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == impl.pid) {
        impl.reaped = true;
        impl.status = decode_status(st);
        g_registry.erase(&impl);
    } else if (r < 0 && errno == ECHILD) {
        // Somebody else collected it (SIGCHLD ignored); there is no status to get.
        impl.reaped = true;
        impl.status = -1;
        g_registry.erase(&impl);
    }
}

// The child leads its own process group (see exec_child); until it is reaped
// its id cannot be reused, so the group id is safe to signal.
void signal_locked(ChildProcess::Impl& impl, int sig) {
    if (impl.reaped) return;
    if (::kill(-impl.pid, sig) != 0) ::kill(impl.pid, sig);
}

// Has the child ended? Leaves it a zombie for its owner to reap.
bool has_ended_locked(const ChildProcess::Impl& impl) {
    if (impl.reaped) return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(impl.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == impl.pid;
}

// The programs to try for argv[0]: itself when it names a folder part,
// otherwise each folder of the child's PATH, as execvp would.
std::vector<std::string> exec_candidates(const std::string& program,
                                         const std::map<std::string, std::string>& env) {
    if (program.find('/') != std::string::npos || program.empty()) return {program};
    std::string search = "/bin:/usr/bin";
    if (auto it = env.find("PATH"); it != env.end()) search = it->second;
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t colon = search.find(':', start);
        std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";
        out.push_back(dir + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

void make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
}

// Runs in the child between vfork and exec, on the application's memory:
// only async-signal-safe calls, nothing written but its own locals.
[[noreturn]] void exec_child(const std::vector<std::string>& candidates, char* const* argv, char* const* envp,
                             int out_w, int err_w, int errpipe_w, pid_t parent) {
    // A group of its own: ending the tool ends what it started as well.
    ::setpgid(0, 0);
#ifdef __linux__
    // Killed when the application dies, even by SIGKILL or a crash. The kernel
    // sends this when the forking *thread* ends, which is why all forks happen
    // on one thread that lives as long as the process (on_fork_thread). If the
    // application died before this line, the child has already been handed
    // to another parent and must not start the tool.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
#else
    (void)parent;
#endif
    // The child shares the application's memory until it execs (vfork), so
    // no handler of the application may run here: every caught signal goes
    // back to its default before any signal is let in (the handler table is
    // the child's own copy).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL) continue;
        struct sigaction reset {};
        reset.sa_handler = SIG_DFL;
        sigemptyset(&reset.sa_mask);
        ::sigaction(sig, &reset, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The application may ignore SIGPIPE; its tools should not inherit that.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGXFSZ, SIG_DFL);

    if (::dup2(out_w, STDOUT_FILENO) < 0 || ::dup2(err_w, STDERR_FILENO) < 0) {
        const int e = errno;
        (void)!::write(errpipe_w, &e, sizeof e);
        ::_exit(127);
    }
#ifdef CLOSE_RANGE_CLOEXEC
    // Descriptors other threads opened without close-on-exec stay out of the tool.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    int error = ENOENT;
    bool denied = false;
    for (const auto& path : candidates) {
        ::execve(path.c_str(), argv, envp);
        error = errno;
        if (error == EACCES) denied = true;
        if (error != ENOENT && error != ENOTDIR && error != EACCES) break;
    }
    if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
    (void)!::write(errpipe_w, &error, sizeof error);
    ::_exit(127);
}

// Runs `job` on the one thread that forks every child, and waits for it. That
// thread starts at the first use and never ends (its state is never freed, so
// that nothing is torn down under it at exit): a child's death signal, which
// follows the thread that forked it, then comes only when the process ends.
void on_fork_thread(std::function<void()> job) {
    struct Forker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::packaged_task<void()>*> jobs;
    };
    static Forker* const forker = [] {
        auto* f = new Forker;
        std::thread([f] {
            while (true) {
                std::packaged_task<void()>* task;
                {
                    std::unique_lock<std::mutex> lock(f->mutex);
                    f->wake.wait(lock, [f] { return !f->jobs.empty(); });
                    task = f->jobs.front();
                    f->jobs.pop_front();
                }
                (*task)();
            }
        }).detach();
        return f;
    }();
    std::packaged_task<void()> task(std::move(job));
    auto done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(forker->mutex);
        forker->jobs.push_back(&task);
    }
    forker->wake.notify_one();
    done.get();
}

}  // namespace

std::string ChildProcess::Impl::Buffer::take() { return std::move(text); }

void ChildProcess::Impl::Buffer::clear() { std::string().swap(text); }

void ChildProcess::Impl::read_until_closed() {
    // Empties one readable pipe (its descriptor is non-blocking): reads until
    // it would block, or closes the descriptor at its end.
    // Past the output limit the program is killed and the rest is dropped.
    std::vector<char> chunk(READ_SIZE);
    const auto drain = [&chunk, this](int& fd, Buffer& buffer) {
        while (true) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n > 0) {
                if (overflowed) continue;
                if (buffer.text.size() + static_cast<size_t>(n) > output_limit) {
                    overflowed = true;
                    std::lock_guard<std::mutex> lock(g_registry_mutex);
                    signal_locked(*this, SIGKILL);
                    continue;
                }
                buffer.text.append(chunk.data(), static_cast<size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0 || errno != EAGAIN) close_fd(fd);
                return;
            }
        }
    };
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {stop_read, POLLIN, 0}};
        const int r = ::poll(fds, 3, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[2].revents) break;
        if (fds[0].revents) drain(out_fd, out);
        if (fds[1].revents) drain(err_fd, err);
    }
}

void ChildProcess::Impl::stop_reader() {
    if (!reader.joinable()) return;
    const char byte = 1;
    (void)!::write(stop_write, &byte, 1);
    reader.join();
}

void ChildProcess::Impl::join_reader() {
    if (reader.joinable()) reader.join();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const SpawnOptions& options)
    : impl_(std::make_unique<Impl>()) {
    impl_->output_limit = options.output_limit;
    if (argv.empty()) throw std::system_error(ENOENT, std::generic_category(), "empty command");

    // Everything the child needs is prepared before fork.
    std::vector<std::string> env_entries;
    env_entries.reserve(env.size());
    for (const auto& [k, v] : env) env_entries.push_back(k + "=" + v);
    std::vector<char*> argv_c, envp_c;
    for (const auto& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
    argv_c.push_back(nullptr);
    for (auto& e : env_entries) envp_c.push_back(e.data());
    envp_c.push_back(nullptr);
    const std::vector<std::string> candidates = exec_candidates(argv[0], env);

    int out_p[2], err_p[2], exec_p[2], stop_p[2];
    make_pipe(out_p);
    make_pipe(err_p);
    // Only our read ends: the child's write ends stay blocking.
    for (int fd : {out_p[0], err_p[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    make_pipe(exec_p);
    make_pipe(stop_p);
    auto close_all = [&] {
        for (int fd : {out_p[0], out_p[1], err_p[0], err_p[1], exec_p[0], exec_p[1], stop_p[0], stop_p[1]})
            if (fd >= 0) ::close(fd);
    };

    const pid_t parent = ::getpid();
    on_fork_thread([&] {
        // Registered in the same step as the fork, so terminate_all never misses it.
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        // vfork rather than fork: copying the application's page tables for
        // every tool costs tens of milliseconds in a large process. This
        // thread waits until the child has exec'd (or failed to). All signals
        // stay blocked meanwhile, so none is handled in the child before it
        // has reset its handlers.
        sigset_t all, previous;
        sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &previous);
        const pid_t pid = ::vfork();
        if (pid == 0)
            exec_child(candidates, argv_c.data(), envp_c.data(), out_p[1], err_p[1], exec_p[1], parent);
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (pid < 0) {
            const int e = errno;
            close_all();
            throw std::system_error(e, std::generic_category(), "fork");
        }
        // The child has made its group itself before this thread resumes.
        impl_->pid = pid;
        g_registry.insert(impl_.get());
    });
    ::close(out_p[1]);
    ::close(err_p[1]);
    ::close(exec_p[1]);

    int exec_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_p[0], &exec_errno, sizeof exec_errno);
    } while (n < 0 && errno == EINTR);
    ::close(exec_p[0]);
    impl_->out_fd = out_p[0];
    impl_->err_fd = err_p[0];
    impl_->stop_read = stop_p[0];
    impl_->stop_write = stop_p[1];

    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        wait();
        close_fd(impl_->out_fd);
        close_fd(impl_->err_fd);
        close_fd(impl_->stop_read);
        close_fd(impl_->stop_write);
        throw std::system_error(exec_errno, std::generic_category(), argv[0]);
    }
    impl_->reader = std::thread([impl = impl_.get()] { impl->read_until_closed(); });
}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!poll()) {
        kill();
        wait();
    }
    impl_->stop_reader();
    close_fd(impl_->out_fd);
    close_fd(impl_->err_fd);
    close_fd(impl_->stop_read);
    close_fd(impl_->stop_write);
}

std::optional<int> ChildProcess::poll() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    reap_if_ended_locked(*impl_);
    if (impl_->reaped) return impl_->status;
    return std::nullopt;
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(500);
    while (true) {
        if (auto st = poll()) return st;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

int ChildProcess::wait() {
    if (auto st = poll()) return *st;
    // Block until the end without reaping, then reap under the registry lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    while (true) {
        if (auto st = poll()) return *st;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ChildProcess::terminate() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    signal_locked(*impl_, SIGTERM);
}

void ChildProcess::kill() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    signal_locked(*impl_, SIGKILL);
}

std::pair<std::string, std::string> ChildProcess::take_output() {
    impl_->join_reader();
    return {impl_->out.take(), impl_->err.take()};
}

std::pair<std::string, std::string> ChildProcess::take_text() {
    impl_->join_reader();
    return {decode_tool_output(impl_->out.take()), decode_tool_output(impl_->err.take())};
}

void ChildProcess::discard_output() {
    impl_->stop_reader();
    impl_->out.clear();
    impl_->err.clear();
}

long ChildProcess::pid() const { return impl_->pid; }

bool ChildProcess::output_overflowed() {
    impl_->join_reader();
    return impl_->overflowed;
}

void terminate_all_processes(std::chrono::milliseconds grace) {
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        if (g_registry.empty()) return;
        for (auto* impl : g_registry) signal_locked(*impl, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(g_registry_mutex);
            if (std::all_of(g_registry.begin(), g_registry.end(),
                            [](const ChildProcess::Impl* impl) { return has_ended_locked(*impl); }))
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (auto* impl : g_registry)
        if (!has_ended_locked(*impl)) signal_locked(*impl, SIGKILL);
}

}  // namespace ombrivo
