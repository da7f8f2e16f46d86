// Every web address the installer's windows open. Hosts are deployment settings
// (utility/deployment.h); only the paths and queries are the installer's own.
#pragma once

#include <string>

namespace web {

std::wstring licencePage();          // the licence text on the product web site
std::wstring qqContactLink();        // customer-service chat, first link
std::wstring qqServiceLink();        // customer-service chat, second link (install timeout)
std::wstring helpArticle();          // installation-troubleshooting article
std::wstring cloudInstaller();       // the cloud-game installer (space box link)
std::wstring fixedFullInstaller();   // the full installer, same for every edition

}  // namespace web
