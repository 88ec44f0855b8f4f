#pragma once
// The three fixed domain lists of the routing rules. Their values live in src/vpn/data/*.txt
// (one name per line) and are compiled into the program.

#include <string>
#include <vector>

namespace vpn {

// Public sites that show the visitor's address or test for DNS/WebRTC leaks; used as domain
// suffixes that always go through the proxy. 17 names, in file order.
const std::vector<std::string>& ip_check_domain_list();

// Top-level labels of Russia and the former Soviet Union (the Cyrillic one in Cyrillic letters)
// and two regional ones; used as domain suffixes. 5 labels, no leading dot.
const std::vector<std::string>& ru_top_level_labels();

// Widely used Russian services; used as exact domains. 101 names.
const std::vector<std::string>& ru_service_domains();

}  // namespace vpn
