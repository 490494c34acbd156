#pragma once
// Worker threads for the window shell's task runtime: a fixed pool for
// asynchronous commands and a growable pool for blocking jobs.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace webshell::internal {

class TaskPool {
public:
    // `fixed` threads start on first use and stay; otherwise a thread is added
    // whenever no thread is idle, and an idle thread leaves after a while.
    static std::shared_ptr<TaskPool> fixed(size_t threads);
    static std::shared_ptr<TaskPool> growable();

    // Runs `task` on a pool thread. A task that throws is reported on
    // standard error and does not take the thread down.
    void post(std::function<void()> task);

    struct State;  // shared by the pool and its threads

private:
    explicit TaskPool(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

}  // namespace webshell::internal
