#include "server/workerpool.h"

#include "server/service.h"

#include <algorithm>
#include <exception>
#include <latch>

namespace server {

struct WorkerPool::Job {
    enum class State { Waiting, Running, Done, Dropped };
    std::function<Answer()> run;
    Clock::time_point deadline;
    State state = State::Waiting;
    std::optional<Answer> answer;
    Clock::time_point finished;
    std::condition_variable done;
};

WorkerPool::WorkerPool(int threads, int maxWaiting, const std::function<void()>& idle)
    : m(std::make_shared<Shared>()), m_count(std::max(1, threads)), m_maxWaiting(maxWaiting) {
    m_threads.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        m_threads.emplace_back([shared = m, idle] { loop(shared, idle); });
}

WorkerPool::~WorkerPool() {
    bool idle = false;
    {
        const std::lock_guard lock(m->mutex);
        m->stopping = true;
        // The connections have all been answered by now: a job still running is one whose
        // request gave up on it, a call that hangs.
        idle = m->running.empty();
    }
    m->wake.notify_all();
    for (std::thread& t : m_threads) {
        if (idle)
            t.join();
        else
            t.detach();
    }
}

void WorkerPool::loop(const std::shared_ptr<Shared>& shared, const std::function<void()>& idle) {
    Shared& s = *shared;
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(s.mutex);
            if (!s.wake.wait_for(lock, std::chrono::seconds(1),
                                 [&] { return s.stopping || !s.queue.empty(); })) {
                lock.unlock();
                if (idle) {
                    try {
                        idle();
                    } catch (...) {
                        // Whatever it found is its own business; the next job will see.
                    }
                }
                continue;
            }
            if (s.queue.empty())
                return;
            job = std::move(s.queue.front());
            s.queue.pop_front();
            if (job->state == Job::State::Dropped)
                continue;
            job->state = Job::State::Running;
            s.running.push_back(job);
        }
        std::optional<Answer> a;
        try {
            a = job->run();
        } catch (...) {
            a = errorAnswer(500, "internal", QStringLiteral("internal error"));
        }
        const std::lock_guard lock(s.mutex);
        job->answer = std::move(a);
        job->finished = Clock::now();
        job->state = Job::State::Done;
        s.running.erase(std::find(s.running.begin(), s.running.end(), job));
        job->done.notify_all();
    }
}

std::variant<Answer, WorkerPool::Refusal> WorkerPool::run(std::function<Answer()> job,
                                                          Clock::time_point deadline) {
    auto j = std::make_shared<Job>();
    j->run = std::move(job);
    j->deadline = deadline;
    std::unique_lock lock(m->mutex);
    if (m->stopping)
        return Refusal::TimedOut;
    const auto waiting = std::count_if(m->queue.begin(), m->queue.end(), [](const auto& q) {
        return q->state == Job::State::Waiting;
    });
    // A job that a free worker takes at once does not wait.
    const auto free = m_count - std::ssize(m->running);
    if (waiting >= free + m_maxWaiting)
        return Refusal::Full;
    m->queue.push_back(j);
    m->wake.notify_one();
    if (!j->done.wait_until(lock, deadline, [&] { return j->state == Job::State::Done; })) {
        if (j->state == Job::State::Waiting)
            j->state = Job::State::Dropped;
        return Refusal::TimedOut;
    }
    // An answer that came after the deadline is as late when its waiter was slow to wake: a
    // call that hangs until its host is ended at the same limit is the deadline's, not a crash.
    if (!j->answer || j->finished > deadline)
        return Refusal::TimedOut;
    return std::move(*j->answer);
}

void WorkerPool::runOnEach(const std::function<void()>& fn) {
    // Each job waits until all have started, so no worker can take two of them.
    std::latch started(m_count);
    std::mutex mutex;
    std::exception_ptr error;
    std::vector<std::thread> callers;
    callers.reserve(size_t(m_count));
    for (int i = 0; i < m_count; ++i)
        callers.emplace_back([&] {
            run(
                [&] {
                    started.arrive_and_wait();
                    try {
                        fn();
                    } catch (...) {
                        const std::lock_guard lock(mutex);
                        if (!error)
                            error = std::current_exception();
                    }
                    return Answer();
                },
                Clock::now() + std::chrono::hours(1));
        });
    for (std::thread& t : callers)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

int WorkerPool::stuck() const {
    const auto now = Clock::now();
    const std::lock_guard lock(m->mutex);
    return int(std::count_if(m->running.begin(), m->running.end(),
                             [&](const auto& j) { return j->deadline < now; }));
}

} // namespace server
