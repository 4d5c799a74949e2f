// kernel32's module loader on dlopen. A module keeps its Windows file name
// ("Lanvane.DLL"); its HMODULE is its base address, as on Windows. Every
// LoadLibraryW counts a reference and every FreeLibrary releases one; the module
// is unloaded when its count reaches zero. Bare names are looked for among the
// loaded modules, then in the directory of the main program and in the system
// directory only: never in the current directory nor on the dynamic linker's path.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "ModulesInternal.h"
#include "Text/Text.h"
#include "qel_paths.h"

namespace {

using QelText::Utf16ToUtf8;
using QelText::Utf8ToUtf16;

typedef BOOL(WINAPI* DllEntryPoint)(HINSTANCE, DWORD, LPVOID);

struct LoadedModule {
  void* m_hLibrary = nullptr;  // the dlopen handle
  std::string m_path;          // the canonical native path
  int m_nReferences = 0;
  bool m_bPinned = false;  // stays loaded whatever FreeLibrary is called
};

// Modules this loader has loaded, by base address. Re-entrant, because a module's
// constructors and DllMain run under it and may load further modules.
class ModuleTable {
 public:
  std::recursive_mutex m_lock;
  std::map<HMODULE, LoadedModule> m_modules;
};

ModuleTable& Table() {
  static ModuleTable* table = new ModuleTable;  // never destroyed: modules unload after static destruction
  return *table;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char16_t x, char16_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

// A name without drive and directory parts, found by search rather than by path.
bool IsBareName(std::u16string_view name) {
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return IsSeparator(c) || c == u':'; });
}

std::u16string_view FileNamePart(std::u16string_view path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

// Windows' treatment of a module name: trailing spaces go; a trailing dot means
// "no extension" and goes too; a file name without a dot gets ".DLL".
std::optional<std::u16string> NormaliseModuleName(std::u16string name) {
  while (!name.empty() && name.back() == u' ') name.pop_back();
  bool noExtension = !name.empty() && name.back() == u'.';
  while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.pop_back();
  std::u16string_view file = FileNamePart(name);
  if (file.empty()) return std::nullopt;
  if (!noExtension && file.find(u'.') == std::u16string_view::npos) name += u".DLL";
  return name;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string MainProgramPath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

std::string SystemDirectory() {
  WCHAR buffer[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  std::string native;
  if (length == 0 || length >= MAX_PATH || !QelMapWindowsPath(buffer, native)) return {};
  return native;
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The base address of the object that holds `address`, or null.
HMODULE BaseOfAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

HMODULE BaseOfLibrary(void* library) {
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  return BaseOfAddress(map->l_ld);
}

// Whether `module` is the base address of a loaded object.
bool IsModuleBase(HMODULE module) { return module && BaseOfAddress(module) == module; }

// The native path of a loaded object (the main program's by /proc).
std::string PathOfModule(HMODULE module) {
  if (module == QelModules::MainModule()) return MainProgramPath();
  {
    auto& table = Table();
    std::lock_guard guard(table.m_lock);
    if (auto it = table.m_modules.find(module); it != table.m_modules.end()) return it->second.m_path;
  }
  Dl_info info{};
  if (dladdr(module, &info) == 0 || !info.dli_fname) return {};
  char canonical[PATH_MAX];
  return realpath(info.dli_fname, canonical) ? std::string(canonical) : std::string(info.dli_fname);
}

struct LoadedObject {
  HMODULE m_hModule;
  std::string m_path;
};

// Every object of the process, the main program's path included.
std::vector<LoadedObject> LoadedObjects() {
  std::vector<const void*> addresses;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            static_cast<std::vector<const void*>*>(data)->push_back(
                reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            break;
          }
        }
        return 0;
      },
      &addresses);
  std::vector<LoadedObject> objects;
  for (const void* address : addresses) {
    HMODULE module = BaseOfAddress(address);
    if (module && std::none_of(objects.begin(), objects.end(), [&](auto& o) { return o.m_hModule == module; }))
      objects.push_back({module, PathOfModule(module)});
  }
  return objects;
}

HMODULE FindLoadedByFileName(std::u16string_view fileName) {
  for (const auto& object : LoadedObjects()) {
    std::u16string path = Utf8ToUtf16(object.m_path);
    if (EqualsIgnoringAsciiCase(FileNamePart(path), fileName)) return object.m_hModule;
  }
  return nullptr;
}

HMODULE FindLoadedByPath(const std::string& canonical) {
  for (const auto& object : LoadedObjects())
    if (object.m_path == canonical) return object.m_hModule;
  return nullptr;
}

// The native path that a Windows module name names, resolved ignoring letter case.
std::optional<std::string> NativeModulePath(const std::u16string& name) {
  std::string native;
  if (!QelMapWindowsPath(name.c_str(), native)) return std::nullopt;
  return QelResolvePathCase(native);
}

std::string CanonicalPath(const std::string& path) {
  char canonical[PATH_MAX];
  return realpath(path.c_str(), canonical) ? std::string(canonical) : path;
}

// Whether the file holds a whole 64-bit ELF shared object. dlopen maps a truncated
// file without complaint and the process dies at its first touch of the missing part.
bool IsCompleteSharedObject(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof(header))) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_type != ET_DYN || header.e_phentsize != sizeof(Elf64_Phdr))
    return false;
  file.seekg(0, std::ios::end);
  auto size = static_cast<uint64_t>(file.tellg());
  auto fits = [size](uint64_t offset, uint64_t count, uint64_t entrySize) {
    return offset <= size && count * entrySize <= size - offset;
  };
  if (!fits(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr))) return false;
  if (header.e_shoff != 0 && !fits(header.e_shoff, header.e_shnum, header.e_shentsize)) return false;
  file.seekg(static_cast<std::streamoff>(header.e_phoff));
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    if (!file.read(reinterpret_cast<char*>(&segment), sizeof(segment))) return false;
    if (segment.p_type == PT_LOAD && !fits(segment.p_offset, segment.p_filesz, 1)) return false;
  }
  return true;
}

DWORD ErrorOfFailedOpen() {
  const char* message = dlerror();
  std::string_view text = message ? message : "";
  if (text.find("undefined symbol") != std::string_view::npos) return ERROR_PROC_NOT_FOUND;
  if (text.find("cannot open shared object file") != std::string_view::npos) return ERROR_MOD_NOT_FOUND;
  return ERROR_BAD_EXE_FORMAT;
}

DllEntryPoint EntryPointOf(HMODULE module) {
  bool found = false;
  return reinterpret_cast<DllEntryPoint>(QelModules::FindOwnSymbol(module, "DllMain", found));
}

// Takes one more reference on the module at `path`, loading it on the first.
HMODULE AcquireModule(const std::string& path) {
  if (!IsRegularFile(path)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string canonical = CanonicalPath(path);
  if (!IsCompleteSharedObject(canonical)) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto& table = Table();
  std::lock_guard guard(table.m_lock);
  for (auto& [module, loaded] : table.m_modules) {
    if (loaded.m_path == canonical) {
      ++loaded.m_nReferences;
      return module;
    }
  }
  void* library = dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    SetLastError(ErrorOfFailedOpen());
    return nullptr;
  }
  HMODULE module = BaseOfLibrary(library);
  if (!module) {
    dlclose(library);
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  if (auto it = table.m_modules.find(module); it != table.m_modules.end()) {
    dlclose(library);  // the same file under another name (a link)
    ++it->second.m_nReferences;
    return module;
  }
  table.m_modules[module] = {library, canonical, 1};
  if (DllEntryPoint entry = EntryPointOf(module); entry && !entry(module, DLL_PROCESS_ATTACH, nullptr)) {
    entry(module, DLL_PROCESS_DETACH, nullptr);
    table.m_modules.erase(module);
    dlclose(library);
    SetLastError(ERROR_DLL_INIT_FAILED);
    return nullptr;
  }
  return module;
}

// A bare name: an already loaded module of that file name, else the main
// program's directory, else the system directory.
HMODULE AcquireByBareName(const std::u16string& fileName) {
  if (HMODULE loaded = FindLoadedByFileName(fileName)) {
    std::string path = PathOfModule(loaded);
    if (!path.empty()) return AcquireModule(path);
  }
  std::string utf8 = Utf16ToUtf8(fileName);
  for (const std::string& directory : {DirectoryOf(MainProgramPath()), SystemDirectory()}) {
    if (directory.empty()) continue;
    std::string candidate = QelResolvePathCase(directory + "/" + utf8);
    if (IsRegularFile(candidate)) return AcquireModule(candidate);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Checks a module name as LoadLibraryW and GetModuleHandleW receive it.
std::optional<std::u16string> CheckedModuleName(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::u16string_view given(name);
  if (given.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  auto normalised = NormaliseModuleName(std::u16string(given));
  if (!normalised) SetLastError(ERROR_MOD_NOT_FOUND);
  return normalised;
}

}  // namespace

namespace QelModules {

HMODULE MainModule() {
  static HMODULE main = [] {
    void* self = dlopen(nullptr, RTLD_NOW);
    HMODULE base = self ? BaseOfLibrary(self) : nullptr;
    return base;
  }();
  return main;
}

void* FindOwnSymbol(HMODULE module, const char* symbol, bool& found) {
  found = IsModuleBase(module);
  if (!found) return nullptr;
  void* library = nullptr;
  bool borrowed = false;
  {
    auto& table = Table();
    std::lock_guard guard(table.m_lock);
    if (auto it = table.m_modules.find(module); it != table.m_modules.end()) library = it->second.m_hLibrary;
  }
  if (!library) {
    library = module == MainModule() ? dlopen(nullptr, RTLD_NOW)
                                     : dlopen(PathOfModule(module).c_str(), RTLD_NOW | RTLD_NOLOAD);
    borrowed = library != nullptr;
  }
  void* address = library ? dlsym(library, symbol) : nullptr;
  if (borrowed) dlclose(library);
  // dlsym also searches the module's dependencies; GetProcAddress does not.
  return address && BaseOfAddress(address) == module ? address : nullptr;
}

}  // namespace QelModules

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  auto name = CheckedModuleName(lpLibFileName);
  if (!name) return nullptr;
  if (IsBareName(*name)) return AcquireByBareName(*name);
  auto path = NativeModulePath(*name);
  if (!path) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return AcquireModule(*path);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return QelModules::MainModule();
  auto name = CheckedModuleName(lpModuleName);
  if (!name) return nullptr;
  HMODULE module = nullptr;
  if (IsBareName(*name)) {
    module = FindLoadedByFileName(*name);
  } else if (auto path = NativeModulePath(*name)) {
    module = FindLoadedByPath(CanonicalPath(*path));
  }
  if (!module) SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
  constexpr DWORD kKnownFlags = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
  if (phModule) *phModule = nullptr;
  if (!phModule || (dwFlags & ~kKnownFlags) ||
      ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& table = Table();
  std::lock_guard guard(table.m_lock);
  HMODULE module =
      (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) ? BaseOfAddress(lpModuleName) : GetModuleHandleW(lpModuleName);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
    if (auto it = table.m_modules.find(module); it != table.m_modules.end()) {
      ++it->second.m_nReferences;
      it->second.m_bPinned |= (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
    }
  }
  *phModule = module;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  HMODULE module = hModule ? hModule : QelModules::MainModule();
  if (!lpProcName || reinterpret_cast<ULONG_PTR>(lpProcName) <= 0xFFFF) {
    // Exports by ordinal have no counterpart in an ELF module.
    SetLastError(IsModuleBase(module) ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  bool found = false;
  void* address = QelModules::FindOwnSymbol(module, lpProcName, found);
  if (!address) SetLastError(found ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
  return reinterpret_cast<FARPROC>(address);
}

BOOL FreeLibrary(HMODULE hLibModule) {
  auto& table = Table();
  std::lock_guard guard(table.m_lock);
  auto it = table.m_modules.find(hLibModule);
  if (it == table.m_modules.end()) {
    // Modules that the program was linked with stay loaded, as on Windows.
    if (IsModuleBase(hLibModule)) return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (it->second.m_bPinned || --it->second.m_nReferences > 0) return TRUE;
  if (DllEntryPoint entry = EntryPointOf(hLibModule)) entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
  void* library = it->second.m_hLibrary;
  table.m_modules.erase(it);
  dlclose(library);
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  HMODULE module = hModule ? hModule : QelModules::MainModule();
  std::string path = IsModuleBase(module) ? PathOfModule(module) : std::string();
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string text = Utf8ToUtf16(path);
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Too small a buffer gets the truncated, terminated name and the count nSize.
  if (text.size() >= nSize) {
    std::copy_n(text.begin(), nSize - 1, lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(text.begin(), text.end(), lpFilename);
  lpFilename[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}
