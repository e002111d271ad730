#pragma once
// Where each saved site's password goes at a save, decided without touching any store: the
// settings file's lines, the keyring writes to make, and the keyring entries that may go once
// the file is written. A password leaves one place only after the other holds it.
#include "core/secret_store.h"
#include "core/site_list.h"
#include <map>
#include <string>
#include <vector>

namespace tw {

// The user's choice (Options.dat "passwords"): the keyring where one answers (the default),
// the settings file as in every earlier copy, or nowhere (asked at every connect).
enum class PasswordPlace { Keyring, SettingsFile, Never };

PasswordPlace passwordPlaceFromText(const std::string& text); // unknown text: Keyring
const char* passwordPlaceText(PasswordPlace place);

// An anonymous login's password field holds an e-mail address, which is no secret.
bool isAnonymousLogin(const std::string& login);

SecretKey siteSecretKey(const SiteEntry& site);

// Keyring entries known to hold a value, by SecretKey::text(): found by a look-up or stored in
// this run. Only these are ever removed.
struct HeldSecret {
    SecretKey key;
    std::string value;
};
using HeldSecrets = std::map<std::string, HeldSecret>;

struct PasswordPlan {
    SiteList fileSites; // the sites as the settings file gets them
    struct Write {
        SecretKey key;
        std::string secret;
    };
    std::vector<Write> toStore;          // keyring writes; the file keeps these in clear
    std::vector<SecretKey> removeAfterSave; // once the file is written, these may go
};

// keyringUsable: the store has not failed this run. With Keyring chosen and a usable keyring,
// a password already held under its key is written empty; any other goes in clear and is to be
// stored (the next save then writes it empty); held entries no site uses any more may go.
// With the file chosen every password is written in clear and the held entries may go; with
// Never none is written and they may go too. With the keyring chosen but not answering, the
// file keeps the passwords in clear and the keyring is left alone.
PasswordPlan planPasswords(const SiteList& sites, PasswordPlace place, bool keyringUsable,
                           const HeldSecrets& held);

} // namespace tw
