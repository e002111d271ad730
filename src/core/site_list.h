#pragma once
#include <string>

namespace tw {

// One saved site. No field ever holds CR or LF (they come from single-line fields).
struct SiteEntry {
    std::string name;
    std::string address;
    std::string port;
    std::string login;
    std::string password;
    std::string defaultDir;
    SiteEntry* next = nullptr;
};

// Singly linked, file order, owns its entries. Names are meant to be unique but the list does
// not enforce it: lookups find the first match. The list keeps its tail, so appending (as the
// settings file does for every site it reads) costs the same at any length.
class SiteList {
public:
    SiteList() = default;
    SiteList(const SiteList&) = delete;
    SiteList& operator=(const SiteList&) = delete;
    ~SiteList() { freeSiteList(); }

    SiteEntry* head() const { return head_; }
    SiteEntry* findSite(const std::string& name) const;
    SiteEntry* appendSite();            // six empty fields, at the end
    void removeSite(SiteEntry* entry);  // unlinks and frees; unknown entries are ignored
    void freeSiteList();
    int count() const;

private:
    SiteEntry* head_ = nullptr;
    SiteEntry* tail_ = nullptr;
};

} // namespace tw
