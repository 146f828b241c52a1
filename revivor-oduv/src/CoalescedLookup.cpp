/*
 * Runs one lookup at a time and keeps at most one more waiting. A request made during a running
 * lookup replaces the waiting one. When the running lookup answers while another waits, that
 * answer is dropped and the waiting request starts, so handlers of superseded requests are not
 * called.
 */
#include "Kestrane/CoalescedLookup.h"

#include <utility>

struct CoalescedLookup::State
{
    bool running = false;
    Start followUp;
    IPInfo::TextHandler followUpHandler;
};

CoalescedLookup::CoalescedLookup() : m_state(std::make_shared<State>())
{ }

void CoalescedLookup::request(Start start, IPInfo::TextHandler handler)
{
    if (!m_state->running) {
        launch(m_state, std::move(start), std::move(handler));
        return;
    }
    m_state->followUp = std::move(start);
    m_state->followUpHandler = std::move(handler);
}

void CoalescedLookup::request(IPInfoLookup lookup, IPInfo::TextHandler handler)
{
    request(
        [lookup](IPInfo::TextHandler answer) {
            (IPInfo::sharedInstance().get()->*lookup)(std::move(answer));
        },
        std::move(handler));
}

void CoalescedLookup::dropFollowUp()
{
    // With nothing waiting, the running lookup's answer goes to its own handler.
    m_state->followUp = nullptr;
    m_state->followUpHandler = nullptr;
}

void CoalescedLookup::launch(const std::shared_ptr<State> &state, Start start,
                             IPInfo::TextHandler handler)
{
    state->running = true;
    // Held weakly, so an answer that comes after the state is gone is dropped.
    std::weak_ptr<State> weak = state;
    // The lookup may answer before start() returns: nothing may touch the
    // state after the call.
    start([weak, handler = std::move(handler)](const std::optional<std::string> &text,
                                               const pf::OptError &error) {
        const auto state = weak.lock();
        if (!state)
            return;
        // Cleared before the handler runs, so a request made from inside the handler starts at
        // once.
        state->running = false;
        if (state->followUp) {
            Start next = std::exchange(state->followUp, nullptr);
            launch(state, std::move(next), std::exchange(state->followUpHandler, nullptr));
            return;
        }
        if (handler)
            handler(text, error);
    });
}
