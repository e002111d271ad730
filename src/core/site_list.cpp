#include "core/site_list.h"

namespace tw {

SiteEntry* SiteList::findSite(const std::string& name) const {
    for (SiteEntry* e = head_; e; e = e->next)
        if (e->name == name)
            return e;
    return nullptr;
}

SiteEntry* SiteList::appendSite() {
    SiteEntry** link = &head_;
    while (*link)
        link = &(*link)->next;
    *link = new SiteEntry();
    return *link;
}

void SiteList::removeSite(SiteEntry* entry) {
    for (SiteEntry** link = &head_; *link; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            delete entry;
            return;
        }
    }
}

void SiteList::freeSiteList() {
    SiteEntry* e = head_;
    head_ = nullptr;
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
