/*
 * Checks the site list as an ordered container: appending, exact lookup by name, removal by
 * pointer and emptying. Tests fill a list through add(), change it and compare names() with the
 * expected order, so a broken link shows as a missing or misplaced name. Entry pointers are held
 * across later appends, so appending must not move existing entries.
 */
#include "core/site_list.h"

#include <gtest/gtest.h>
#include <vector>

namespace tw {
namespace {

std::vector<std::string> names(const SiteList& list) {
    std::vector<std::string> out;
    for (const SiteEntry& e : list)
        out.push_back(e.name);
    return out;
}

// Returns the entry so that a test can remove it later by pointer.
SiteEntry* add(SiteList& list, const std::string& name, const std::string& address = "") {
    SiteEntry* e = list.appendSite();
    e->name = name;
    e->address = address;
    return e;
}

TEST(SiteList, AppendKeepsOrderWithEmptyFields) {
    SiteList list;
    EXPECT_EQ(list.count(), 0);
    SiteEntry* a = list.appendSite();
    EXPECT_TRUE(a->name.empty() && a->address.empty() && a->port.empty() && a->login.empty() &&
                a->password.empty() && a->defaultDir.empty());
    a->name = "a";
    add(list, "b");
    add(list, "c");
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.count(), 3);
}

TEST(SiteList, FindSiteIsExactAndFindsTheFirst) {
    SiteList list;
    add(list, "Home", "first");
    add(list, "home", "lower");
    add(list, "Home", "second");
    ASSERT_NE(list.findSite("Home"), nullptr);
    EXPECT_EQ(list.findSite("Home")->address, "first");
    EXPECT_EQ(list.findSite("home")->address, "lower");
    EXPECT_EQ(list.findSite("Home "), nullptr);
    EXPECT_EQ(list.findSite("HOME"), nullptr);
    // No entry here has an empty name, so an empty search must not match by default.
    EXPECT_EQ(list.findSite(""), nullptr);
}

TEST(SiteList, RemoveSiteUnlinksHeadMiddleTailAndIgnoresStrangers) {
    SiteList list;
    SiteEntry* a = add(list, "a");
    add(list, "b");
    SiteEntry* c = add(list, "c");
    SiteEntry* d = add(list, "d");
    // Middle, head, then tail, which leaves "b" as head and tail at once.
    list.removeSite(c);
    EXPECT_EQ(names(list), (std::vector<std::string>{"a", "b", "d"}));
    list.removeSite(a);
    EXPECT_EQ(names(list), (std::vector<std::string>{"b", "d"}));
    list.removeSite(d);
    EXPECT_EQ(names(list), (std::vector<std::string>{"b"}));
    // Lives on the stack, so removeSite() has to find an entry in the list before it unlinks or
    // frees it.
    SiteEntry stranger;
    list.removeSite(&stranger);
    list.removeSite(nullptr);
    EXPECT_EQ(names(list), (std::vector<std::string>{"b"}));
    add(list, "e");  // the tail link must be right after removing the old tail
    EXPECT_EQ(names(list), (std::vector<std::string>{"b", "e"}));
}

TEST(SiteList, FreeSiteListEmptiesAndTheListStaysUsable) {
    SiteList list;
    for (int i = 0; i < 100; ++i)
        add(list, std::to_string(i));
    list.freeSiteList();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.count(), 0);
    // Emptying an already empty list must do nothing, and the append after it must start a fresh
    // chain.
    list.freeSiteList();
    add(list, "again");
    EXPECT_EQ(names(list), (std::vector<std::string>{"again"}));
}

} // namespace
} // namespace tw
