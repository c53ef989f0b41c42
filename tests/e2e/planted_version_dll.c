/* A stand-in for a hostile "version.dll" left beside an installer, for the
   Wine test that checks such a file is never used.

   When a process loads it, it adds the path of that process's program to
   C:\planted-loaded.txt. When one of its version functions is called, it
   adds the path of the module that called to C:\planted-called.txt. Both
   tell the test who took it. The functions only report failure. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string.h>

static void AddLine(const char* fileName, const char* text) {
  HANDLE file = CreateFileA(fileName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  SetFilePointer(file, 0, NULL, FILE_END);
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  WriteFile(file, "\r\n", 2, &written, NULL);
  CloseHandle(file);
}

/* Records the module that holds the code at caller. */
static void RecordCaller(void* caller) {
  char name[MAX_PATH + 1] = "?";
  HMODULE module = NULL;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         (LPCSTR)caller, &module)) {
    GetModuleFileNameA(module, name, MAX_PATH);
  }
  AddLine("C:\\planted-called.txt", name);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    char program[MAX_PATH + 1] = "";
    GetModuleFileNameA(NULL, program, MAX_PATH);
    AddLine("C:\\planted-loaded.txt", program);
  }
  return TRUE;
}

__declspec(dllexport) DWORD WINAPI GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  (void)path;
  RecordCaller(__builtin_return_address(0));
  if (handle != NULL) *handle = 0;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return 0;
}

__declspec(dllexport) BOOL WINAPI GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length,
                                                      LPVOID data) {
  (void)path;
  RecordCaller(__builtin_return_address(0));
  (void)handle;
  (void)length;
  (void)data;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return FALSE;
}

__declspec(dllexport) BOOL WINAPI VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer,
                                                 PUINT length) {
  (void)block;
  RecordCaller(__builtin_return_address(0));
  (void)subBlock;
  if (buffer != NULL) *buffer = NULL;
  if (length != NULL) *length = 0;
  return FALSE;
}
