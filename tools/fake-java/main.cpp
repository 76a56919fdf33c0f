// A fake java.exe for the tests under wine. Three ways to run it:
//   java -version          answers on stderr as a JDK does (FAKE_JAVA_VERSION, default 17.0.9)
//   java <helper action>…  the process helper: when the first argument is one of the actions of
//                          tools/game-helper (out:, out-file:, err:, burst:, close-out,
//                          close-err, wait:, grandchild:, grandchild-out:, sleep:,
//                          grandchild-sleep:, ignore-term, read-line, run:, exit:), it does them
//                          in order ("--gameDir <path>" among them is passed over, as there); a
//                          grandchild is this program started again with "wait:<path>" (and
//                          "out:<hex>") or "sleep:<s>"; ignore-term does nothing (a console program
//                          gets no request to end that it could ignore)
//   java -jar <installer jar> <flag> <folder>   (or -cp <jar> corvane.fake.FakeInstaller …)
//                          the fake Forge/NeoForge installer (tools/fake-installer) when the JAR
//                          is it: the same script steps, files, output, exit codes and
//                          FAKE_INSTALLER_* knobs as its Java form
//   java [JVM options] <main class> <game arguments>…
//                          the demo game (tools/demo-game): it prints "demo-game: started", each
//                          game argument as "arg[<i>]=…", "java.class.path=…", "native: none",
//                          "cwd=…", "player=…" and acts on the
//                          same DEMO_GAME_* variables
// A copy that has "<its file name>.answer" beside it answers from that file, whatever it is
// asked (the Java tests' fakes): line 1 a log file to which it appends the path it was started
// by (none when empty), line 2 its exit code, line 3 "hang" to wait an hour before it ends, line
// 4 a file for its process id, and the rest the text for standard error. Any other run appends
// its arguments to the file CORVANE_MIRROR_JAVA_LOG names, when set, as the mirror's java does.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_reader.h"
#include "archive/zip_writer.h"

namespace {

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

HANDLE out_handle() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }
HANDLE err_handle() { return ::GetStdHandle(STD_ERROR_HANDLE); }

void write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) || put == 0)
      std::_Exit(70);
    bytes.remove_prefix(put);
  }
}

std::optional<std::string> env(const wchar_t *name) {
  wchar_t buffer[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
  if (n == 0 || n >= 32768) return std::nullopt;
  return utf8(std::wstring_view(buffer, n));
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

bool exists(const std::wstring &path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void wait_for(const std::wstring &path) {
  while (!exists(path))
    ::Sleep(5);
}

void burst(HANDLE h1, HANDLE h2, unsigned long long out, unsigned long long err,
           unsigned long long chunk) {
  const std::string_view periods[2] = {"abcdefghijklmnopqrstuvwxyz0123456789\n",
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n"};
  unsigned long long left[2] = {out, err}, done[2] = {0, 0};
  std::string piece;
  while (left[0] > 0 || left[1] > 0) {
    for (int s = 0; s < 2; ++s) {
      if (left[s] == 0) continue;
      const unsigned long long n = left[s] < chunk ? left[s] : chunk;
      piece.clear();
      for (unsigned long long i = 0; i < n; ++i)
        piece.push_back(periods[s][(done[s] + i) % periods[s].size()]);
      write_all(s == 0 ? h1 : h2, piece);
      done[s] += n;
      left[s] -= n;
    }
  }
}

// One argument as the C runtime splits a command line: quoted, with the backslashes before a
// quote doubled.
std::wstring quoted(const std::wstring &a) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// `program` with the given arguments, sharing the standard handles; the process handle, or exits.
HANDLE start_sharing_handles(const std::wstring &program, const std::vector<std::wstring> &args) {
  std::wstring line = quoted(program);
  for (const auto &a : args)
    line += L" " + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_handle();
  si.hStdError = err_handle();
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &si, &pi))
    std::_Exit(71);
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

// This program again, with the given arguments; not waited for. Returns its pid.
DWORD start_grandchild(const std::vector<std::wstring> &args) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  HANDLE h = start_sharing_handles(self, args);
  const DWORD pid = ::GetProcessId(h);
  ::CloseHandle(h);
  return pid;
}

// Ends as the program that `spec` names (hex of its UTF-8 bytes, then ":"-separated arguments
// alike) ended.
[[noreturn]] void run_and_exit(const std::string &spec) {
  std::vector<std::wstring> args;
  for (std::size_t at = 0;;) {
    const auto colon = spec.find(':', at);
    args.push_back(wide(from_hex(spec.substr(at, colon - at))));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  HANDLE h = start_sharing_handles(args[0], {args.begin() + 1, args.end()});
  ::WaitForSingleObject(h, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(h, &code);
  std::_Exit(static_cast<int>(code));
}

bool is_helper_action(std::string_view a) {
  for (std::string_view p : {"out:", "out-file:", "err:", "burst:", "wait:", "grandchild:",
                             "grandchild-out:", "sleep:", "grandchild-sleep:", "run:", "exit:"})
    if (a.starts_with(p)) return true;
  return a == "close-out" || a == "close-err" || a == "ignore-term" || a == "read-line";
}

std::optional<std::string> read_file(const std::wstring &path);

int helper(const std::vector<std::string> &args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a.starts_with("out:")) {
      write_all(out_handle(), from_hex(std::string_view(a).substr(4)));
    } else if (a.starts_with("out-file:")) {
      auto bytes = read_file(wide(a.substr(9)));
      if (!bytes) std::_Exit(71);
      write_all(out_handle(), *bytes);
    } else if (a.starts_with("err:")) {
      write_all(err_handle(), from_hex(std::string_view(a).substr(4)));
    } else if (a.starts_with("burst:")) {
      const std::string rest = a.substr(6);
      const auto colon = rest.find(':');
      burst(out_handle(), err_handle(), std::stoull(rest.substr(0, colon)),
            std::stoull(rest.substr(colon + 1)), 1000);
    } else if (a == "close-out") {
      ::CloseHandle(out_handle());
      ::SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    } else if (a == "close-err") {
      ::CloseHandle(err_handle());
      ::SetStdHandle(STD_ERROR_HANDLE, nullptr);
    } else if (a.starts_with("wait:")) {
      wait_for(wide(a.substr(5)));
    } else if (a.starts_with("grandchild:")) {
      start_grandchild({L"wait:" + wide(a.substr(11))});
    } else if (a.starts_with("grandchild-out:")) {
      const std::string rest = a.substr(15);
      const auto colon = rest.rfind(':');
      start_grandchild({L"wait:" + wide(rest.substr(0, colon)), L"out:" + wide(rest.substr(colon + 1))});
    } else if (a.starts_with("sleep:")) {
      ::Sleep(static_cast<DWORD>(std::atol(a.c_str() + 6)) * 1000);
    } else if (a.starts_with("grandchild-sleep:")) {
      const DWORD pid = start_grandchild({L"sleep:" + wide(a.substr(17))});
      write_all(out_handle(), std::to_string(pid) + "\n");
    } else if (a == "ignore-term") {
    } else if (a == "read-line") {
      char c = 0;
      DWORD got = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 &&
             c != '\n') {
      }
    } else if (a.starts_with("run:")) {
      run_and_exit(a.substr(4));
    } else if (a.starts_with("exit:")) {
      return std::atoi(a.c_str() + 5);
    } else if (a == "--gameDir" && i + 1 < args.size()) {
      ++i; // the game folder, as a game is given it: nothing to do
    } else {
      write_all(err_handle(), "fake java: unknown action " + a + "\n");
      return 64;
    }
  }
  return 0;
}

long long long_env(const wchar_t *name, long long fallback) {
  auto v = env(name);
  if (!v || v->empty()) return fallback;
  return std::atoll(v->c_str());
}

// The JVM options that take the next argument as their value.
bool takes_value(std::string_view a) {
  return a == "-cp" || a == "-classpath" || a == "--class-path" || a == "-p" ||
         a == "--module-path" || a == "--add-modules" || a == "-jar";
}

int demo_game(const std::vector<std::string> &args) {
  std::size_t first = 0;
  bool jar = false;
  std::string class_path;
  while (first < args.size() && args[first].starts_with("-")) {
    if (args[first] == "-jar") jar = true;
    const bool names_class_path =
        args[first] == "-cp" || args[first] == "-classpath" || args[first] == "--class-path";
    if (names_class_path && first + 1 < args.size()) class_path = args[first + 1];
    if (jar && first + 1 < args.size()) class_path = args[first + 1];
    if (takes_value(args[first])) ++first;
    ++first;
  }
  // The main class is not a game argument (with -jar the jar, already skipped, names it).
  if (!jar && first < args.size()) ++first;
  HANDLE out = out_handle(), err = err_handle();
  std::string text = "demo-game: started\n";
  std::string player;
  for (std::size_t i = first, n = 0; i < args.size(); ++i, ++n) {
    text += "arg[" + std::to_string(n) + "]=" + args[i] + "\n";
    if (args[i] == "--username" && i + 1 < args.size()) player = args[i + 1];
  }
  // As java reports them; no native library is ever loaded here.
  text += "java.class.path=" + class_path + "\n";
  text += "native: none\n";
  wchar_t cwd[MAX_PATH * 4];
  DWORD cwd_len = ::GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  text += "cwd=" + utf8(std::wstring_view(cwd, cwd_len)) + "\n";
  text += "player=" + player + "\n";
  write_all(out, text);

  if (auto hex = env(L"DEMO_GAME_STDOUT_HEX")) write_all(out, from_hex(*hex));
  if (auto hex = env(L"DEMO_GAME_STDERR_HEX")) write_all(err, from_hex(*hex));
  auto out_bytes = long_env(L"DEMO_GAME_STDOUT_BYTES", 0);
  auto err_bytes = long_env(L"DEMO_GAME_STDERR_BYTES", 0);
  if (out_bytes > 0 || err_bytes > 0) {
    auto chunk = long_env(L"DEMO_GAME_CHUNK", 65536);
    burst(out, err, static_cast<unsigned long long>(out_bytes),
          static_cast<unsigned long long>(err_bytes),
          static_cast<unsigned long long>(chunk > 0 ? chunk : 65536));
  }
  bool stdout_closed = false;
  if (env(L"DEMO_GAME_CLOSE_STDOUT")) {
    ::CloseHandle(out);
    stdout_closed = true;
  }
  if (auto wait = env(L"DEMO_GAME_WAIT")) {
    write_all(stdout_closed ? err : out, "demo-game: waiting\n");
    if (*wait == "stdin") {
      char c;
      DWORD got = 0;
      HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
      while (::ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n') {
      }
    } else if (wait->starts_with("file:")) {
      wait_for(wide(wait->substr(5)));
    } else {
      write_all(err, "demo-game: unknown DEMO_GAME_WAIT " + *wait + "\n");
      return 2;
    }
  }
  auto last = env(L"DEMO_GAME_LAST_LINE");
  int code = static_cast<int>(long_env(L"DEMO_GAME_EXIT_CODE", 0));
  if (!stdout_closed) write_all(out, (last ? *last : std::string("demo-game: stopped")) + "\n");
  if (env(L"DEMO_GAME_CRASH")) ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
  return code;
}

std::optional<std::string> read_file(const std::wstring &path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::CloseHandle(h);
  return text;
}

void append_file(const std::wstring &path, std::string_view bytes) {
  HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) std::_Exit(72);
  write_all(h, bytes);
  ::CloseHandle(h);
}

// Answers from the file beside this copy; nullopt when there is none.
std::optional<int> answer(const wchar_t *started_as) {
  wchar_t self[MAX_PATH * 4];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  if (n == 0 || n >= MAX_PATH * 4) return std::nullopt;
  auto text = read_file(std::wstring(self, n) + L".answer");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  auto line = [&rest] {
    auto end = rest.find('\n');
    std::string_view l = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return std::string(l);
  };
  const std::string log = line(), code = line(), hang = line(), pid_file = line();
  if (!log.empty()) append_file(wide(log), utf8(started_as) + "\n");
  write_all(err_handle(), rest);
  if (!pid_file.empty()) {
    const std::wstring target = wide(pid_file), partial = target + L".part";
    HANDLE h = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) std::_Exit(73);
    write_all(h, std::to_string(::GetCurrentProcessId()) + "\n");
    ::CloseHandle(h);
    if (!::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) std::_Exit(74);
  }
  if (hang == "hang") ::Sleep(3600 * 1000);
  return std::atoi(code.c_str());
}

// ---- The fake installer (tools/fake-installer/.../FakeInstaller.java), run by this java ----

constexpr std::string_view kInstallerMain = "corvane.fake.FakeInstaller";

// The installer JAR and its arguments when this run starts the fake installer, as java would pick
// its main class: from the manifest with -jar, or named after -cp.
std::optional<std::pair<std::wstring, std::vector<std::wstring>>>
installer_run(const std::vector<std::wstring> &args) {
  if (args.size() >= 2 && args[0] == L"-jar") {
    auto zip = corvane::archive::ZipReader::open(std::filesystem::path(args[1]));
    if (!zip) return std::nullopt;
    auto manifest = zip->read("META-INF/MANIFEST.MF");
    if (!manifest) return std::nullopt;
    const std::string want = "Main-Class: " + std::string(kInstallerMain);
    if (manifest->find(want + "\r\n") == std::string::npos &&
        manifest->find(want + "\n") == std::string::npos)
      return std::nullopt;
    return std::pair{args[1], std::vector<std::wstring>(args.begin() + 2, args.end())};
  }
  if (args.size() >= 3 && (args[0] == L"-cp" || args[0] == L"-classpath") &&
      utf8(args[2]) == kInstallerMain)
    return std::pair{args[1], std::vector<std::wstring>(args.begin() + 3, args.end())};
  return std::nullopt;
}

std::wstring full_path(const std::wstring &path) {
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  const DWORD got = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(got);
  return out;
}

[[noreturn]] void installer_fail(int code, const std::string &message) {
  write_all(err_handle(), "fake installer: " + message + "\r\n");
  std::_Exit(code);
}

// A path of the script below the game folder; the script is ours, but stay inside anyway.
std::filesystem::path inside(const std::filesystem::path &dir, const std::string &relative) {
  const auto p = (dir / std::filesystem::path(wide(relative))).lexically_normal();
  const auto rest = p.lexically_relative(dir);
  if (rest.empty() || *rest.begin() == L"..")
    installer_fail(1, "path leaves the game folder: " + relative);
  return p;
}

void installer_write(const std::filesystem::path &path, std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) installer_fail(1, "cannot write " + utf8(path.native()));
  write_all(h, bytes);
  ::CloseHandle(h);
}

std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t\r\f\v", at);
    if (at == std::string_view::npos) break;
    const auto end = line.find_first_of(" \t\r\f\v", at);
    words.emplace_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

int fake_installer(const std::wstring &jar, const std::vector<std::wstring> &wargs) {
  std::vector<std::string> args;
  for (const auto &a : wargs)
    args.push_back(utf8(a));
  if (auto log = env(L"FAKE_INSTALLER_LOG"); log && !log->empty()) {
    std::string line;
    for (const auto &a : args)
      line += a + "\t";
    wchar_t cwd[MAX_PATH * 4];
    const DWORD cwd_len = ::GetCurrentDirectoryW(MAX_PATH * 4, cwd);
    line += "jar=" + utf8(full_path(jar)) + "\tcwd=" + utf8(std::wstring_view(cwd, cwd_len)) + "\n";
    append_file(wide(*log), line);
  }
  if (auto code = env(L"FAKE_INSTALLER_EXIT"); code && !code->empty()) {
    write_all(err_handle(), "fake installer: failing on request with exit code " + *code + "\r\n");
    return std::atoi(code->c_str());
  }
  if (env(L"FAKE_INSTALLER_HANG") == "1") {
    // Its child, as the Java form's "sleep 3600": this program again.
    if (auto pid_file = env(L"FAKE_INSTALLER_CHILD_PID_FILE"); pid_file && !pid_file->empty()) {
      const DWORD pid = start_grandchild({L"sleep:3600"});
      installer_write(std::filesystem::path(wide(*pid_file)), std::to_string(pid) + "\n");
    }
    while (true)
      ::Sleep(60000);
  }
  if (args.size() != 2) installer_fail(2, "usage: --install-client DIR | --installClient DIR");
  const std::string &flag = args[0];
  const std::filesystem::path dir(full_path(wargs[1]));
  const std::string dir_text = utf8(dir.native());
  const DWORD attributes = ::GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    installer_fail(1, "not a folder: " + dir_text);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / L"launcher_profiles.json", ec))
    installer_fail(1, "There is no minecraft launcher profile in " + dir_text);

  auto zip = corvane::archive::ZipReader::open(std::filesystem::path(jar));
  if (!zip) installer_fail(1, "cannot read the installer " + utf8(jar));
  auto script = zip->read("fake-installer.txt");
  if (!script) installer_fail(1, "no fake-installer.txt in the installer");
  std::string_view rest = *script;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto words = words_of(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (words.empty() || words[0].starts_with("#")) continue;
    const std::string &step = words[0];
    if (step == "mode") {
      if (words.size() < 2 || words[1] != flag)
        installer_fail(2, "unknown option " + flag + ", expected " +
                              (words.size() > 1 ? words[1] : ""));
    } else if (step == "require" && words.size() >= 2) {
      if (!std::filesystem::is_regular_file(inside(dir, words[1]), ec))
        installer_fail(1, "missing library " + words[1]);
    } else if (step == "copy" && words.size() >= 3) {
      auto content = zip->read(words[1]);
      if (!content) installer_fail(1, "no entry " + words[1]);
      installer_write(inside(dir, words[2]), *content);
    } else if (step == "jar" && words.size() >= 2) {
      corvane::archive::ZipWriter writer;
      for (std::size_t i = 2; i < words.size(); ++i)
        (void)writer.add(words[i], words[i]);
      auto bytes = writer.finish();
      if (!bytes) installer_fail(1, "cannot make " + words[1]);
      installer_write(inside(dir, words[1]), *bytes);
    } else if (step == "write" && words.size() >= 2) {
      std::string text;
      for (std::size_t i = 2; i < words.size(); ++i)
        text += (i > 2 ? " " : "") + words[i];
      installer_write(inside(dir, words[1]), text);
    } else {
      installer_fail(1, "unknown step " + step);
    }
  }
  write_all(out_handle(), "fake installer: installed into " + dir_text + "\r\n");
  return 0;
}

// ---- end of the fake installer ----

} // namespace

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(utf8(argv[i]));
  if (auto code = answer(argc > 0 ? argv[0] : L"")) return *code;
  // As the mirror's Linux java does: each call's arguments on one line of the named file.
  if (auto calls = env(L"CORVANE_MIRROR_JAVA_LOG"); calls && !calls->empty()) {
    std::string line;
    for (const auto &arg : args)
      line += (line.empty() ? "" : " ") + arg;
    append_file(wide(*calls), line + "\n");
  }
  if (!args.empty() && (args[0] == "-version" || args[0] == "--version")) {
    auto version = env(L"FAKE_JAVA_VERSION").value_or("17.0.9");
    write_all(err_handle(), "openjdk version \"" + version + "\" 2023-10-17\n"
                            "OpenJDK Runtime Environment (build " + version + "+9)\n"
                            "OpenJDK 64-Bit Server VM (build " + version + "+9, mixed mode, sharing)\n");
    return 0;
  }
  // The helper's actions may follow a game's "--gameDir <path>".
  const std::size_t first = args.size() > 2 && args[0] == "--gameDir" ? 2 : 0;
  if (args.size() > first && is_helper_action(args[first])) return helper(args);
  if (auto run = installer_run(std::vector<std::wstring>(argv + 1, argv + argc)))
    return fake_installer(run->first, run->second);
  return demo_game(args);
}
