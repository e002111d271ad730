/*
 * Keeps the saved sites in a linked list, finding them by name and removing them by address.
 */
#include "core/site_list.h"

#include <algorithm>

namespace tw {

SiteEntry* SiteList::findSite(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const SiteEntry& e) { return e.name == name; });
    return it == entries_.end() ? nullptr : &*it;
}

const SiteEntry* SiteList::findSite(const std::string& name) const {
    return const_cast<SiteList*>(this)->findSite(name);
}

SiteEntry* SiteList::appendSite() {
    return &entries_.emplace_back();
}

void SiteList::removeSite(SiteEntry* entry) {
    // Compares addresses, not names, so of two sites with the same name the one passed in goes;
    // null matches nothing.
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const SiteEntry& e) { return &e == entry; });
    if (it != entries_.end())
        entries_.erase(it);
}

} // namespace tw
