// qv-gray web: where the tuning page is installed.
#pragma once

#include <ostream>
#include <string>

namespace qvtool {

// The installed page's index.html, found as the plug-in is: by its path from
// qv-gray's own folder. Empty when qv-gray cannot tell its folder.
std::string InstalledWebPage();

// Prints the page's path; with open, then hands it to xdg-open, which shows it
// in the default web browser. Throws std::runtime_error when the page is not
// installed or xdg-open fails.
void ShowWebPage(bool open, std::ostream& out);

}  // namespace qvtool
