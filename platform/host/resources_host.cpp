// The stub's own resources on the host: its string table and the texts of
// its dialog template, in English and German, and the icon's stand-in.
// Texts are UTF-8, as every text the stub hands to the platform layer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/dialog_services.h"
#include "platform/host/host_dialogs.h"
#include "resources/resource_ids.h"

namespace platform {
namespace host {
namespace {

struct StringEntry {
  std::uint32_t id;
  const char* english;
  const char* german;
};

constexpr StringEntry kStrings[] = {
    {TAVO_IDS_DATA_ERROR,
     "Error in installationdata!\r\n"
     "The installprogram is corrupted, maybe it was damaged during downloading.\r\n"
     "Aborting installation",
     "Fehler in den Installationsdaten\r\n"
     "Das Installationsprogramm ist defekt, evtl. wurde es beim Transport beschädigt\r\n"
     "Installation wurde abgebrochen!"},
    {TAVO_IDS_WRITE_ERROR_HEAD, "Error copying the file: \"", "Fehler beim Kopieren der Datei: \""},
    {TAVO_IDS_WRITE_ERROR_TAIL,
     "\"\r\nMaybe the harddisc is full or you haven't got write permission.",
     "\"\r\nEvtl. ist die Festplatte voll oder es sind keine Schreibrechte vorhanden?"},
    {TAVO_IDS_NO_OUTCOME, "There was an error decompressing the files",
     "Beim Entpacken der Installationsdaten trat ein fataler Fehler auf"},
};

struct LanguageSetting {
  std::mutex mutex;
  std::optional<Language> language;
};

// Never destroyed: threads that outlive main may still load strings.
LanguageSetting& Setting() {
  static auto* setting = new LanguageSetting();
  return *setting;
}

Language LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    return std::string_view(value).starts_with("de") ? Language::German : Language::English;
  }
  return Language::English;
}

// What LoadIconA hands out for the stub's icon; only its address matters.
const char kIconStandIn = 0;

}  // namespace

Language UserLanguage() {
  {
    std::lock_guard lock(Setting().mutex);
    if (Setting().language) return *Setting().language;
  }
  return LanguageFromEnvironment();
}

void SetLanguage(std::optional<Language> language) {
  std::lock_guard lock(Setting().mutex);
  Setting().language = language;
}

std::optional<DialogTemplateTexts> DialogTemplate(int templateId) {
  if (templateId != TAVO_IDD_PROGRESS) return std::nullopt;
  if (UserLanguage() == Language::German)
    return DialogTemplateTexts{"Bereite Tavo Installation vor",
                               "Entpacke Tavo-Installationsdateien nach:\n"};
  return DialogTemplateTexts{"Preparing Tavo Installation",
                             "Please wait while decompressing installation files to:\n"};
}

}  // namespace host

int LoadStringA(InstanceHandle, std::uint32_t id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto entry = std::find_if(std::begin(host::kStrings), std::end(host::kStrings),
                                  [id](const host::StringEntry& e) { return e.id == id; });
  if (entry == std::end(host::kStrings)) return 0;
  const char* text =
      host::UserLanguage() == host::Language::German ? entry->german : entry->english;
  // Like Windows: as much as fits in size - 1 characters, always terminated.
  const std::size_t length = std::min(std::strlen(text), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

IconHandle LoadIconA(InstanceHandle, int id) {
  if (id != TAVO_IDI_MAIN) return nullptr;
  return const_cast<char*>(&host::kIconStandIn);
}

}  // namespace platform
