// Reading config.json into its records and writing them back.
#include "config/app_config.h"

namespace corvane::config {

namespace {
// The type name that goes into the mismatch message for a value that is neither a string nor an
// integer.
constexpr std::string_view string_id_enum = "StringIdValue";
}

std::expected<AppConfig, json::Error> read_app_config(std::string_view text) {
  return json::from_json<AppConfig>(text);
}

std::string app_config_to_pretty_json(const AppConfig &config) {
  return json::to_pretty_json(config);
}

// Tried as a string, then as an unsigned and a signed 64-bit integer; the value is read whole
// first, so a syntax error inside it wins over the mismatch.
bool read_string_id_value(json::Reader &r, std::string &out) {
  // The first character picks the branch. An integer is rewritten from its parsed value, so 42
  // becomes "42" and -7 becomes "-7"; a number of another kind, such as 1.5, gets the mismatch
  // error.
  int c = r.peek();
  if (c == '"') return r.read_string(out);
  if (c == '-' || (c >= '0' && c <= '9')) {
    json::Number n;
    if (!r.read_number(n)) return false;
    if (n.kind == json::Number::Kind::unsigned_integer) {
      out = std::to_string(n.u);
      return true;
    }
    if (n.kind == json::Number::Kind::negative_integer) {
      out = std::to_string(n.i);
      return true;
    }
    return r.fail_unplaced(json::messages::untagged_mismatch(string_id_enum));
  }
  json::Value other;
  if (!r.read_value(other)) return false;
  return r.fail_unplaced(json::messages::untagged_mismatch(string_id_enum));
}

// Null is not accepted here: it ends in the mismatch error, unlike in read_optional_string_id.
bool read_string_or_number_id(json::Reader &r, std::string &out) {
  return read_string_id_value(r, out);
}

// Null and "" both end as empty text, and the codec writes that text as a string, so a null that
// was read is written back as "". The peek only picks the branch; read_null still has to accept
// the word.
bool read_optional_string_id(json::Reader &r, std::string &out) {
  if (r.peek() == 'n') {
    if (!r.read_null()) return false;
    out.clear();
    return true;
  }
  return read_string_id_value(r, out);
}

// These forwards differ only in the type of `out`, which selects what json::read does. The keys of
// a record, and which of them are required, are set in its Record specialization in the header.
bool read_launcher_paths(json::Reader &r, LauncherPaths &out) { return json::read(r, out); }
bool read_launcher_settings(json::Reader &r, LauncherSettings &out) { return json::read(r, out); }
bool read_launcher_test_code_list(json::Reader &r, std::vector<LauncherTestCode> &out) {
  return json::read(r, out);
}
bool read_java_config(json::Reader &r, JavaConfig &out) { return json::read(r, out); }
bool read_account_list(json::Reader &r, std::vector<Account> &out) { return json::read(r, out); }
bool read_selected_account(json::Reader &r, SelectedAccount &out) { return json::read(r, out); }
bool read_account_type(json::Reader &r, AccountType &out) { return json::read(r, out); }
bool read_instance_list(json::Reader &r, std::vector<Instance> &out) { return json::read(r, out); }
bool read_install_state(json::Reader &r, InstallState &out) { return json::read(r, out); }
bool read_install_progress(json::Reader &r, std::optional<std::uint8_t> &out) {
  return json::read(r, out);
}
bool read_instance_partial_failure(json::Reader &r, std::optional<InstancePartialFailure> &out) {
  return json::read(r, out);
}
bool read_modpack_list(json::Reader &r, std::vector<Modpack> &out) { return json::read(r, out); }

// The enumerator's value is the index into `names`, so both must keep the same order: thirdparty
// is 2 and gives "thirdparty". The index is not checked, so only declared enumerators may be
// passed.
std::string_view account_type_name(AccountType type) {
  return json::Enum<AccountType>::names[static_cast<std::size_t>(type)];
}

// Depends on matching order in the same way: update_available is 3, the fourth name. A new state
// needs its name at the same position.
std::string_view install_state_name(InstallState state) {
  return json::Enum<InstallState>::names[static_cast<std::size_t>(state)];
}

} // namespace corvane::config
