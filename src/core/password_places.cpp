#include "core/password_places.h"

#include <strings.h>

namespace tw {

PasswordPlace passwordPlaceFromText(const std::string& text) {
    if (text == "file")
        return PasswordPlace::SettingsFile;
    if (text == "never")
        return PasswordPlace::Never;
    return PasswordPlace::Keyring;
}

const char* passwordPlaceText(PasswordPlace place) {
    switch (place) {
    case PasswordPlace::Keyring: return "keyring";
    case PasswordPlace::SettingsFile: return "file";
    case PasswordPlace::Never: return "never";
    }
    return "keyring";
}

bool isAnonymousLogin(const std::string& login) {
    return login.empty() || ::strcasecmp(login.c_str(), "anonymous") == 0 ||
           ::strcasecmp(login.c_str(), "ftp") == 0;
}

SecretKey siteSecretKey(const SiteEntry& site) { return {site.login, site.address, site.port}; }

PasswordPlan planPasswords(const SiteList& sites, PasswordPlace place, bool keyringUsable,
                           const HeldSecrets& held) {
    PasswordPlan plan;
    // What the keyring should hold after this save, by key (the first site of a key decides).
    std::map<std::string, std::string> wanted;
    const bool toKeyring = place == PasswordPlace::Keyring && keyringUsable;
    for (const SiteEntry& site : sites) {
        SiteEntry* out = plan.fileSites.appendSite();
        *out = site;
        if (site.password.empty() || isAnonymousLogin(site.login))
            continue;
        const SecretKey key = siteSecretKey(site);
        const std::string k = key.text();
        if (place == PasswordPlace::Never) {
            out->password.clear();
            continue;
        }
        if (!toKeyring)
            continue;
        auto [it, first] = wanted.emplace(k, site.password);
        if (it->second != site.password) {
            // Another site of the same login wants a different password: this one stays in
            // the file, where it was safe before.
            continue;
        }
        auto h = held.find(k);
        if (h != held.end() && h->second.value == site.password)
            out->password.clear();
        else if (first)
            plan.toStore.push_back({key, site.password});
    }
    if (place == PasswordPlace::Keyring && !keyringUsable)
        return plan;
    for (const auto& [k, entry] : held)
        if (!toKeyring || wanted.count(k) == 0)
            plan.removeAfterSave.push_back(entry.key);
    return plan;
}

} // namespace tw
