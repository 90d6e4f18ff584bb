#include "FakeLookup.h"

#include "net/IdAddressText.h"
#include "net/IdException.h"
#include "net/IdSocketErrors.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace testing_support {

struct FakeLookup::State {
    mutable std::mutex lock;
    Answers answers; // guarded by lock
    std::condition_variable released;
    std::chrono::milliseconds hold{0}; // guarded by lock
    int begun = 0;                     // guarded by lock
    int finished = 0;                  // guarded by lock
    std::vector<std::string> names;    // guarded by lock

    std::vector<sockets::IpAddress> lookUp(const std::string& name) {
        std::unique_lock guard(lock);
        ++begun;
        names.push_back(name);
        released.wait_for(guard, hold, [&] { return hold.count() == 0; });
        ++finished;
        auto found = answers.find(name);
        if (found == answers.end())
            RaiseSocketError(IdErrors::kHOST_NOT_FOUND);
        return addressesOf(found->second);
    }

    static std::vector<sockets::IpAddress> addressesOf(const std::string& text) {
        std::vector<sockets::IpAddress> addresses;
        size_t start = 0;
        while (start <= text.size()) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos)
                comma = text.size();
            std::string item = text.substr(start, comma - start);
            item.erase(0, item.find_first_not_of(' '));
            item.erase(item.find_last_not_of(' ') + 1);
            const auto address = IdLookup::ParseAddress(item);
            if (address)
                addresses.push_back(*address);
            else
                ADD_FAILURE() << "a fake answer \"" << item << "\" that is no address";
            start = comma + 1;
        }
        return addresses;
    }
};

FakeLookup::FakeLookup(std::initializer_list<Answers::value_type> answers)
    : m_state(std::make_shared<State>()) {
    m_state->answers = answers; // no lookup can see the state yet
    m_previous = IdLookup::Replace(
        [state = m_state](const std::string& name) { return state->lookUp(name); });
}

FakeLookup::~FakeLookup() {
    Release();
    IdLookup::Replace(std::move(m_previous));
}

void FakeLookup::Answer(const std::string& name, const std::string& addresses) {
    std::lock_guard guard(m_state->lock);
    m_state->answers[name] = addresses;
}

void FakeLookup::Hold(std::chrono::milliseconds longest) {
    std::lock_guard guard(m_state->lock);
    m_state->hold = longest;
}

void FakeLookup::Release() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->hold = std::chrono::milliseconds(0);
    }
    m_state->released.notify_all();
}

int FakeLookup::Count() const {
    std::lock_guard guard(m_state->lock);
    return m_state->begun;
}

int FakeLookup::Finished() const {
    std::lock_guard guard(m_state->lock);
    return m_state->finished;
}

std::vector<std::string> FakeLookup::Names() const {
    std::lock_guard guard(m_state->lock);
    return m_state->names;
}

namespace {

// Every lookup that no FakeLookup answers fails, and so does the test that
// made it: the system's resolver would ask a name server.
const bool gUnansweredLookupsFail = [] {
    IdLookup::Replace([](const std::string& name) -> std::vector<sockets::IpAddress> {
        ADD_FAILURE() << "a lookup of \"" << name << "\" that the test does not answer";
        RaiseSocketError(IdErrors::kHOST_NOT_FOUND);
    });
    return true;
}();

} // namespace

} // namespace testing_support
