#pragma once
// Name lookups that a test answers itself, so that no test sends a query to a
// name server. A FakeLookup answers the names it is given, fails every other
// one as "host not found", and counts the lookups. A program that links
// kestrana_test_lookups also fails each lookup that no FakeLookup answers.

#include "net/IdHostLookup.h"

#include <chrono>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class FakeLookup {
  public:
    // name -> the addresses that its lookup gives, in order, as one text
    // ("127.0.0.1", "127.0.0.2, ::1").
    using Answers = std::map<std::string, std::string>;
    explicit FakeLookup(std::initializer_list<Answers::value_type> answers = {});
    // The lookup before this one again; a lookup under way still finishes
    // with this one.
    ~FakeLookup();
    FakeLookup(const FakeLookup&) = delete;
    FakeLookup& operator=(const FakeLookup&) = delete;

    // One more answer, from now on.
    void Answer(const std::string& name, const std::string& addresses);

    // From now on each lookup waits until Release(), or until longest has
    // passed, before it answers: a resolver that takes its time.
    void Hold(std::chrono::milliseconds longest);
    void Release();

    int Count() const;                      // lookups begun
    int Finished() const;                   // lookups that have returned or raised
    std::vector<std::string> Names() const; // the names asked, in order

  private:
    struct State;
    std::shared_ptr<State> m_state; // shared with lookups that outlive the test
    IdLookup::TLookup m_previous;
};

} // namespace testing_support
