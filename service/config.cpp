#include "service/config.h"

#include <fstream>
#include <sstream>

namespace fiscal::service {

namespace {

std::string Joined(const std::string& base_dir, const std::string& path) {
  if (path.empty() || path.front() == '/' || base_dir.empty()) return path;
  return base_dir + "/" + path;
}

nlohmann::json ReadJsonFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw ConfigError("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str());
  } catch (const nlohmann::json::exception& e) {
    throw ConfigError(path + " is not JSON: " + e.what());
  }
}

template <class T>
T Member(const nlohmann::json& object, const char* name, const T& fallback, const char* where) {
  if (!object.contains(name)) return fallback;
  try {
    return object.at(name).get<T>();
  } catch (const nlohmann::json::exception&) {
    throw ConfigError(std::string(where) + ": \"" + name + "\" has the wrong type");
  }
}

}  // namespace

int PrinterProfile::Field(const std::string& name) const {
  const auto it = status_fields.find(name);
  return it == status_fields.end() ? 0 : it->second;
}

const PrinterConfig* ServiceConfig::Printer(const std::string& id) const {
  for (const PrinterConfig& p : printers)
    if (p.id == id) return &p;
  return nullptr;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

PrinterProfile ParseProfile(const nlohmann::json& profile) {
  PrinterProfile p;
  if (!profile.is_object()) throw ConfigError("a printer profile must be an object");
  const char* where = "profile";
  if (profile.contains("status_fields")) {
    const auto& fields = profile.at("status_fields");
    if (!fields.is_object()) throw ConfigError("profile: \"status_fields\" must be an object");
    p.status_fields.clear();
    for (const auto& [name, number] : fields.items()) {
      if (!number.is_number_integer() || number.get<int>() < 0 || number.get<int>() > 15) {
        throw ConfigError("profile: status field \"" + name + "\" must be 0 to 15");
      }
      if (number.get<int>() > 0) p.status_fields[name] = number.get<int>();
    }
  }
  p.amount_decimals = Member(profile, "amount_decimals", p.amount_decimals, where);
  p.quantity_decimals = Member(profile, "quantity_decimals", p.quantity_decimals, where);
  p.percent_decimals = Member(profile, "percent_decimals", p.percent_decimals, where);
  p.text_width = Member(profile, "text_width", p.text_width, where);
  p.tax_number_width = Member(profile, "tax_number_width", p.tax_number_width, where);
  p.sequence_echo = Member(profile, "sequence_echo", p.sequence_echo, where);
  p.max_amount = Member(profile, "max_amount", p.max_amount, where);
  if (p.max_amount < 1 || p.max_amount > kLargestMaxAmount) {
    throw ConfigError("profile: \"max_amount\" is the largest total of a receipt in cents, 1 to " +
                      std::to_string(kLargestMaxAmount));
  }
  if (profile.contains("rates")) {
    p.rates.clear();
    for (const auto& r : profile.at("rates")) {
      if (!r.is_string()) throw ConfigError("profile: rates are decimal strings (\"16.00\")");
      const std::string text = r.get<std::string>();
      int hundredths = 0;
      int decimals = -1;
      for (char c : text) {
        if (c == '.' && decimals < 0) {
          decimals = 0;
        } else if (c >= '0' && c <= '9' && decimals < 2) {
          hundredths = hundredths * 10 + (c - '0');
          if (decimals >= 0) ++decimals;
        } else {
          throw ConfigError("profile: bad rate \"" + text + "\"");
        }
      }
      for (int d = decimals < 0 ? 0 : decimals; d < 2; ++d) hundredths *= 10;
      p.rates.push_back(hundredths);
    }
  }
  if (p.amount_decimals < 0 || p.amount_decimals > 2 || p.quantity_decimals < 0 ||
      p.quantity_decimals > 3 || p.percent_decimals < 0 || p.percent_decimals > 8) {
    throw ConfigError("profile: decimals beyond what the printer's fields carry");
  }
  return p;
}

ServiceConfig ParseConfig(const nlohmann::json& config, const std::string& base_dir) {
  if (!config.is_object()) throw ConfigError("the configuration must be a JSON object");
  ServiceConfig c;
  const char* where = "configuration";
  const std::string listen = Member<std::string>(config, "listen", "127.0.0.1:8765", where);
  const std::size_t colon = listen.rfind(':');
  if (colon == std::string::npos) throw ConfigError("\"listen\" must be HOST:PORT");
  c.listen_host = listen.substr(0, colon);
  if (c.listen_host.size() > 2 && c.listen_host.front() == '[' && c.listen_host.back() == ']') {
    c.listen_host = c.listen_host.substr(1, c.listen_host.size() - 2);
  }
  try {
    c.listen_port = std::stoi(listen.substr(colon + 1));
  } catch (const std::exception&) {
    throw ConfigError("\"listen\" must be HOST:PORT");
  }
  if (c.listen_port < 0 || c.listen_port > 65535) throw ConfigError("\"listen\": bad port");
  c.journal_path = Joined(base_dir, Member<std::string>(config, "journal", "journal.db", where));
  c.token = Member<std::string>(config, "token", "", where);
  const std::string token_file = Member<std::string>(config, "token_file", "", where);
  if (!token_file.empty()) {
    std::ifstream in(Joined(base_dir, token_file));
    if (!in || !std::getline(in, c.token)) throw ConfigError("cannot read the token file");
  }
  if (!IsLoopback(c.listen_host) && c.token.size() < 16) {
    throw ConfigError("listening on " + c.listen_host +
                      " (not a loopback address) needs a \"token\" of 16 characters or more");
  }
  c.allowed_origins =
      Member<std::vector<std::string>>(config, "allowed_origins", c.allowed_origins, where);
  c.max_body_bytes = Member(config, "max_body_bytes", c.max_body_bytes, where);
  if (!config.contains("printers") || !config.at("printers").is_array() ||
      config.at("printers").empty()) {
    throw ConfigError("\"printers\" must list at least one printer");
  }
  const int wait_for_printer =
      Member(config, "wait_for_printer_seconds", PrinterConfig{}.wait_for_printer_seconds, where);
  for (const auto& entry : config.at("printers")) {
    PrinterConfig p;
    p.wait_for_printer_seconds =
        Member(entry, "wait_for_printer_seconds", wait_for_printer, "printer");
    if (p.wait_for_printer_seconds < 0 || p.wait_for_printer_seconds > 86400)
      throw ConfigError("\"wait_for_printer_seconds\" is 0 to 86400");
    p.id = Member<std::string>(entry, "id", "", "printer");
    if (p.id.empty() ||
        p.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") != std::string::npos) {
      throw ConfigError("a printer's \"id\" must be letters, digits, - and _");
    }
    if (c.Printer(p.id) != nullptr) throw ConfigError("printer \"" + p.id + "\" is listed twice");
    p.port = Member<std::string>(entry, "port", "", "printer");
    if (p.port.empty()) throw ConfigError("printer \"" + p.id + "\" has no \"port\"");
    const std::string cls = Member<std::string>(entry, "class", "KR40", "printer");
    if (cls == "KR40") {
      p.cls = ControlClass::KR40;
    } else if (cls == "VS90") {
      p.cls = ControlClass::VS90;
    } else {
      throw ConfigError("printer \"" + p.id + "\": \"class\" is KR40 or VS90");
    }
    const std::string edition = Member<std::string>(entry, "edition", "newer", "printer");
    if (edition == "newer") {
      p.edition = Edition::Newer;
    } else if (edition == "older") {
      p.edition = Edition::Older;
    } else {
      throw ConfigError("printer \"" + p.id + "\": \"edition\" is newer or older");
    }
    if (entry.contains("profile")) {
      const auto& profile = entry.at("profile");
      p.profile = ParseProfile(profile.is_string()
                                   ? ReadJsonFile(Joined(base_dir, profile.get<std::string>()))
                                   : profile);
    }
    c.printers.push_back(std::move(p));
  }
  return c;
}

ServiceConfig LoadConfig(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return ParseConfig(ReadJsonFile(path),
                     slash == std::string::npos ? std::string() : path.substr(0, slash));
}

}  // namespace fiscal::service
