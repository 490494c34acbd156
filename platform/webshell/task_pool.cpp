// Worker threads of the task runtime. Threads are detached: the process may end
// while a blocking job still waits, and nothing joins them at exit.

#include "platform/webshell/task_pool.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace webshell::internal {

struct TaskPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    size_t fixed_threads = 0;  // 0: growable
};

namespace {

void run_guarded(std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window shell: a task ended with an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "window shell: a task ended with an exception\n");
    }
}

void worker(std::shared_ptr<TaskPool::State> s) {
    // A growable pool lets an idle thread go after this long without work.
    constexpr auto kIdleLimit = std::chrono::seconds(30);
    std::unique_lock lock(s->mutex);
    for (;;) {
        ++s->idle;
        bool have = true;
        if (s->fixed_threads) {
            s->wake.wait(lock, [&] { return !s->queue.empty(); });
        } else {
            have = s->wake.wait_for(lock, kIdleLimit, [&] { return !s->queue.empty(); });
        }
        --s->idle;
        if (!have) {
            --s->threads;
            return;
        }
        auto task = std::move(s->queue.front());
        s->queue.pop_front();
        lock.unlock();
        run_guarded(task);
        task = nullptr;  // release what the task held before waiting again
        lock.lock();
    }
}
}  // namespace

std::shared_ptr<TaskPool> TaskPool::fixed(size_t threads) {
    auto s = std::make_shared<State>();
    s->fixed_threads = threads ? threads : 1;
    return std::shared_ptr<TaskPool>(new TaskPool(std::move(s)));
}

std::shared_ptr<TaskPool> TaskPool::growable() {
    return std::shared_ptr<TaskPool>(new TaskPool(std::make_shared<State>()));
}

void TaskPool::post(std::function<void()> task) {
    auto& s = *m_state;
    std::unique_lock lock(s.mutex);
    s.queue.push_back(std::move(task));
    bool start = s.fixed_threads ? s.threads < s.fixed_threads : s.idle < s.queue.size();
    if (start) {
        ++s.threads;
        if (s.fixed_threads) {
            // Fill the fixed pool at once, so that later posts only wake a thread.
            while (s.threads < s.fixed_threads) {
                ++s.threads;
                std::thread(worker, m_state).detach();
            }
        }
        std::thread(worker, m_state).detach();
    }
    lock.unlock();
    s.wake.notify_one();
}

}  // namespace webshell::internal
