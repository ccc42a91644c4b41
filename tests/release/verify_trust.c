/* What Windows says of a file's signature: WinVerifyTrust with the generic
 * verify action, as the elevation prompt asks it, and the signer's name.
 *   verify_trust.exe FILE...
 * Prints one line per file: "0xRESULT SIGNER" (SIGNER "-" when none). */
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <stdio.h>

static void PrintSigner(HANDLE state) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer = data ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0) : NULL;
  wchar_t name[256] = L"";
  if (signer && signer->csCertChain > 0 && signer->pasCertChain[0].pCert) {
    CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, NULL, name, 256);
  }
  printf(" %ls\n", name[0] ? name : L"-");
}

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    WINTRUST_FILE_INFO file = {sizeof file, argv[i], NULL, NULL};
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data = {0};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    /* No network here; revocation is the real machine's business. */
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    LONG result = WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
    printf("0x%08lX", (unsigned long)result);
    PrintSigner(data.hWVTStateData);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust((HWND)INVALID_HANDLE_VALUE, &action, &data);
  }
  return 0;
}
