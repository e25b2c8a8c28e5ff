/*
 * Pins, with tables of input and expected text, how long C++ names are brought to one short
 * spelling and which short names count as the standard library's call machinery. The shortening
 * table compares whole result strings, so an unwanted change anywhere in a name fails its row. A
 * second test compares the results of two inputs with each other, because a frame named from two
 * sources has to read the same. The classification rows are written already shortened, the form
 * isCallMachinery takes. The tests share no state and can run in any order.
 */
#include "runner/debugging/standard_names.h"

#include <gtest/gtest.h>

namespace runner::platform {
namespace {

struct NameCase {
  // Adjacent literals join into one string, so a name split over source lines needs its separating
  // space inside the quotes.
  const char* name;
  // The complete expected result, not a fragment. It equals `name` in rows that check a name is
  // left alone, such as "unsigned int".
  const char* shortName;
};

// Many rows pair a rewrite with a near miss that must survive. Template arguments can only be
// dropped from the end: in std::map<int, int, std::less<int>, Pool<...>> the default comparator
// stays, since without it Pool would read as the comparator. In std::unordered_set<long,
// std::hash<int>, std::equal_to<long>, std::allocator<long>> the last two are defaults for long
// and go, while std::hash<int> is not and stops the dropping.
TEST(ShortenStandardNamesTest, Table) {
  // Durations are matched on count type and ratio together: long with 1/1000 is milliseconds and
  // long with 3600/1 is hours, but double with 1/1 stays spelled out because std::chrono::seconds
  // counts in integers. Likewise "unsigned long" goes as the return type in front of
  // ns::f<unsigned int>(unsigned int), yet stays in "unsigned long (*)(int)", where it is part of
  // the type and only the space before the parenthesis goes.
  const NameCase cases[] = {
      // The demangler's long forms.
      {"runner::panic(std::__cxx11::basic_string<char, std::char_traits<char>, "
       "std::allocator<char> >)",
       "runner::panic(std::string)"},
      {"runner::runExamplePhase(std::span<runner::ExampleRecord const, 18446744073709551615ul>, "
       "std::basic_string_view<char, std::char_traits<char> >, bool, runner::MatchService&)",
       "runner::runExamplePhase(std::span<runner::ExampleRecord const>, std::string_view, bool, "
       "runner::MatchService&)"},
      {"runner::Alarm::arm(std::chrono::duration<long, std::ratio<1l, 1000000000l> >, "
       "std::function<void ()>)",
       "runner::Alarm::arm(std::chrono::nanoseconds, std::function<void()>)"},
      {"f(std::chrono::duration<long, std::ratio<1l, 1000l> >, std::chrono::duration<long, "
       "std::ratio<1l, 1l> >, std::chrono::duration<long, std::ratio<3600l, 1l> >)",
       "f(std::chrono::milliseconds, std::chrono::seconds, std::chrono::hours)"},
      // The debug information's spelling of the same types.
      {"f(std::chrono::duration<long int, std::ratio<1, 1000000> >)",
       "f(std::chrono::microseconds)"},
      {"f(std::__cxx11::basic_string<char>)", "f(std::string)"},
      // A duration that is not a standard one keeps its spelling.
      {"f(std::chrono::duration<double, std::ratio<1l, 1l> >)",
       "f(std::chrono::duration<double, std::ratio<1l, 1l>>)"},
      // Default arguments, also nested and after another one is dropped.
      {"f(std::vector<std::__cxx11::basic_string<char, std::char_traits<char>, "
       "std::allocator<char> >, std::allocator<std::__cxx11::basic_string<char, "
       "std::char_traits<char>, std::allocator<char> > > > const&)",
       "f(std::vector<std::string> const&)"},
      {"f(std::map<int, long, std::less<int>, std::allocator<std::pair<int const, long> > >&)",
       "f(std::map<int, long>&)"},
      {"f(std::unique_ptr<int, std::default_delete<int> >)", "f(std::unique_ptr<int>)"},
      // A transparent comparator is not the default.
      {"f(std::set<int, std::less<void>, std::allocator<int> >)",
       "f(std::set<int, std::less<void>>)"},
      {"f(std::basic_ostream<char, std::char_traits<char> >&)", "f(std::ostream&)"},
      // Return types of template instances, and ABI tags.
      {"void std::__invoke_impl<void, F&>(std::__invoke_other, F&)",
       "std::__invoke_impl<void, F&>(std::__invoke_other, F&)"},
      {"decltype (foo()) std::__invoke<F&>(F&)", "std::__invoke<F&>(F&)"},
      {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > "
       "runner::name[abi:cxx11]<int>(int)",
       "runner::name<int>(int)"},
      // Operators and conversions hold spaces and brackets of their own.
      {"runner::Foo::operator bool() const", "runner::Foo::operator bool() const"},
      {"std::basic_ostream<char, std::char_traits<char> >& std::operator<< "
       "<std::char_traits<char> >(std::basic_ostream<char, std::char_traits<char> >&, char const*)",
       "std::operator<< <std::char_traits<char>>(std::ostream&, char const*)"},
      {"operator new(unsigned long)", "operator new(unsigned long)"},
      {"int (anonymous namespace)::f<int>()", "(anonymous namespace)::f<int>()"},
      {"runner::(anonymous namespace)::runOne(runner::ExampleRecord const&, bool)",
       "runner::(anonymous namespace)::runOne(runner::ExampleRecord const&, bool)"},
      // Lambdas, as the demangler and as the debug information name them.
      {"runner::f()::{lambda()#1}::operator()() const",
       "runner::f()::{lambda()}::operator()() const"},
      {"std::__invoke_r<void, runner::f()::<lambda(int)>&>",
       "std::__invoke_r<void, runner::f()::{lambda(int)}&>"},
      {"sharding::Example_Shard_r133()", "sharding::Example_Shard_r133()"},
      {"?", "?"},
      // Former bugs. A type's own spaces are not a return type's end: only
      // a name with a parameter list can have one.
      {"unsigned int", "unsigned int"},
      {"unsigned long", "unsigned long"},
      {"long long", "long long"},
      {"long double", "long double"},
      {"signed char", "signed char"},
      {"ns::Foo const*", "ns::Foo const*"},
      {"ns::(anonymous namespace)::Foo const* const*",
       "ns::(anonymous namespace)::Foo const* const*"},
      {"unsigned long (*)(int)", "unsigned long(*)(int)"},
      {"void (ns::Foo::*)(unsigned int) const", "void(ns::Foo::*)(unsigned int) const"},
      {"ns::Foo::operator unsigned long() const", "ns::Foo::operator unsigned long() const"},
      {"ns::Foo::operator std::vector<int, std::allocator<int> >() const",
       "ns::Foo::operator std::vector<int>() const"},
      {"operator\"\" _km(unsigned long long)", "operator\"\" _km(unsigned long long)"},
      {"unsigned long ns::f<unsigned int>(unsigned int)", "ns::f<unsigned int>(unsigned int)"},
      // Former bugs. Only an argument that is the default for the ones before
      // it goes, and only in the standard templates that have it.
      {"std::map<int, int, std::less<long>, std::allocator<std::pair<int const, int> > >",
       "std::map<int, int, std::less<long>>"},
      {"std::map<int, int, std::less<int>, Pool<std::pair<int const, int> > >",
       "std::map<int, int, std::less<int>, Pool<std::pair<int const, int>>>"},
      {"std::vector<int, std::allocator<long> >", "std::vector<int, std::allocator<long>>"},
      {"std::vector<int, Pool<int> >", "std::vector<int, Pool<int>>"},
      {"std::unique_ptr<int, std::default_delete<long> >",
       "std::unique_ptr<int, std::default_delete<long>>"},
      {"ns::Table<int, std::less<int>, std::allocator<int> >",
       "ns::Table<int, std::less<int>, std::allocator<int>>"},
      {"std::unordered_map<int, long, std::hash<int>, std::equal_to<int>, "
       "std::allocator<std::pair<int const, long> > >",
       "std::unordered_map<int, long>"},
      {"std::unordered_set<long, std::hash<int>, std::equal_to<long>, std::allocator<long> >",
       "std::unordered_set<long, std::hash<int>>"},
      {"std::map<int, long, std::less<int>, std::allocator<std::pair<const int, long> > >",
       "std::map<int, long>"},
      {"std::priority_queue<int, std::vector<int, std::allocator<int> >, std::less<int> >",
       "std::priority_queue<int>"},
      {"std::basic_string<wchar_t, std::char_traits<wchar_t>, std::allocator<wchar_t> >",
       "std::basic_string<wchar_t>"},
  };
  for (const NameCase& c : cases) {
    // All rows share one expectation, whose failure message shows the result but not the input;
    // this adds the input.
    SCOPED_TRACE(c.name);
    // The left side is a std::string, so this compares characters, not pointers. A mismatch
    // doesn't stop the remaining rows.
    EXPECT_EQ(shortenStandardNames(c.name), c.shortName);
  }
}

// The inputs differ in "void ()" against "void()", in the duration and string spellings, and in
// {lambda()#1} against <lambda()>. The lambda's number has to go, since the debug information's
// form has none to match it.
TEST(ShortenStandardNamesTest, TwoSpellingsOfOneFrameMeet) {
  // The same lambda's call through std::function, from the ELF symbol and
  // from the debug information.
  EXPECT_EQ(shortenStandardNames(
                "std::_Function_handler<void (), runner::Alarm::arm(std::chrono::duration<long, "
                "std::ratio<1l, 1000000000l> >, std::__cxx11::basic_string<char, "
                "std::char_traits<char>, std::allocator<char> >)::{lambda()#1}>::_M_invoke(std::"
                "_Any_data const&)"),
            shortenStandardNames("std::_Function_handler<void(), runner::Alarm::arm(std::chrono::"
                                 "nanoseconds, std::string)::<lambda()> >::_M_invoke(std::_Any_"
                                 "data const&)"));
}

// Neither a std:: prefix nor a lambda in the name decides the answer; the member called matters
// too. std::function's operator() is machinery but its constructor is not, and a lambda's _FUN is
// but its operator() is not. runner::invokeAll() guards against matching on the word "invoke"
// alone.
TEST(CallMachineryTest, Table) {
  const struct {
    const char* name;
    // A wrong true would let a stack fold away a frame someone wrote; a wrong false only leaves an
    // extra library frame.
    bool machinery;
  } cases[] = {
      {"std::__invoke_impl<void, F&>(std::__invoke_other, F&)", true},
      {"std::__invoke_r<void, F&>(F&)", true},
      {"std::_Function_handler<void(), F>::_M_invoke(std::_Any_data const&)", true},
      {"std::function<void()>::operator()() const", true},
      {"std::thread::_State_impl<std::thread::_Invoker<std::tuple<F>>>::_M_run()", true},
      {"std::thread::_Invoker<std::tuple<F>>::operator()()", true},
      {"runner::f()::{lambda()}::_FUN()", true},
      // The lambda's own body is code someone wrote.
      {"runner::f()::{lambda()}::operator()() const", false},
      {"std::function<void()>::function<F>(F)", false},
      {"std::vector<int>::at(unsigned long)", false},
      {"runner::invokeAll()", false},
  };
  // The row type has no name, so auto is needed here.
  for (const auto& c : cases) {
    // Two bools say nothing about which row failed, so the name goes into the message.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isCallMachinery(c.name), c.machinery);
  }
}

}  // namespace
}  // namespace runner::platform
