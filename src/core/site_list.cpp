/*
 * Keeps saved sites in a singly linked list with both ends tracked; adding, removing and clearing
 * leave head_ and tail_ either both null or both set.
 */
#include "core/site_list.h"

namespace tw {

SiteEntry* SiteList::findSite(const std::string& name) const {
    for (SiteEntry* e = head_; e; e = e->next)
        if (e->name == name)
            return e;
    return nullptr;
}

SiteEntry* SiteList::appendSite() {
    auto* entry = new SiteEntry();
    (tail_ ? tail_->next : head_) = entry;
    tail_ = entry;
    return entry;
}

void SiteList::removeSite(SiteEntry* entry) {
    // Trails one entry behind the link being tested; still null when the first entry goes, so
    // removing a sole entry empties tail_ too.
    SiteEntry* before = nullptr;
    for (SiteEntry** link = &head_; *link; before = *link, link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            if (tail_ == entry)
                tail_ = before;
            delete entry;
            return;
        }
    }
}

void SiteList::freeSiteList() {
    SiteEntry* e = head_;
    head_ = tail_ = nullptr;
    while (e) {
        SiteEntry* next = e->next;
        delete e;
        e = next;
    }
}

int SiteList::count() const {
    int n = 0;
    for (SiteEntry* e = head_; e; e = e->next)
        ++n;
    return n;
}

} // namespace tw
