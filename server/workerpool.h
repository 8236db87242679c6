#pragma once
// The fixed set of threads that answer from the catalogue, apart from the threads that carry
// connections. A keep-alive connection holds its thread while the client keeps it open, so if
// connections and calculations shared threads, a client beyond the pool's size would wait for
// another client to hang up; here a connection only waits for the next free worker, for one
// request. Each worker thread keeps its own catalogue and library handle (worker.h).
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace server {

struct Answer;

class WorkerPool {
public:
    using Clock = std::chrono::steady_clock;

    // maxWaiting: jobs waiting for a worker beyond which run() refuses at once. idle: run on
    // a worker that has had no job for a second (and then every second), on its own thread.
    explicit WorkerPool(int threads, int maxWaiting = std::numeric_limits<int>::max(),
                        const std::function<void()>& idle = {});
    // Lets the jobs taken finish; a worker still inside a call past its request's deadline
    // (a library that hangs) is left behind rather than waited for.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    enum class Refusal {
        TimedOut, // the deadline passed before a worker took the job (it is then dropped) or
                  // before the job ended (its answer is then thrown away when it comes)
        Full,     // maxWaiting jobs were already waiting
    };
    // Runs `job` on a worker and returns its answer, or why not. The job must own what it
    // reads: it may outlive the call.
    std::variant<Answer, Refusal> run(std::function<Answer()> job, Clock::time_point deadline);

    // Runs `fn` once on every worker, all of them at once (at start, to open each one's
    // catalogue before the first request). Rethrows the first exception of `fn`.
    void runOnEach(const std::function<void()>& fn);

    // Workers inside a job that outlived its deadline (a call that hangs), as the metrics and
    // the readiness check report them.
    int stuck() const;

private:
    struct Job;
    // Held by the pool and by every thread, so that a thread left behind in a call that hangs
    // still finds it when the call returns after the pool has gone.
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::shared_ptr<Job>> queue;
        std::vector<std::shared_ptr<Job>> running; // one per busy worker
        bool stopping = false;
    };
    static void loop(const std::shared_ptr<Shared>& shared, const std::function<void()>& idle);

    std::shared_ptr<Shared> m;
    std::vector<std::thread> m_threads;
    int m_count = 0;
    int m_maxWaiting = 0;
};

} // namespace server
