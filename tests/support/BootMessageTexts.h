// The texts of the driver's string package as the product defines them, by language and string
// ID, written here independently of the driver's own table (UTF-8 here, UCS-2 there) so the tests
// compare the package the build produced against them.
#pragma once

#include <string>
#include <vector>

namespace expected {

// One string of one language: its string ID and its text as a null-terminated UTF-8 literal. Utf16
// turns the text into the UTF-16 form that is compared with the text parsed from the package.
struct Text {
  // ExpectBootMessagePackages casts this to EFI_STRING_ID and looks it up in the parsed package's
  // texts, where it must be present.
  int Id;
  const char* Utf8;
};

// The expected content of one string package. The vector's order is the package order in the
// block, because the check pairs Languages[Index] with Packages[Index].
struct Language {
  // Compared for equality with the language the parsed package declares.
  const char* Tag;
  // The count must equal both the package's text count and its number of STRING_UCS2 blocks, so
  // each ID may appear only once.
  std::vector<Text> Texts;  // IDs with text, ascending
  // Compared in order with the package's SKIP2 blocks. For each language, the text IDs and the
  // skipped IDs together cover 1 to 41, so END lands at 42. For example, fr-FR has texts 1–9, then
  // (10,10) skips 10–19, text 20, then (21,3) skips 21–23, texts 24–39, and (40,2) skips 40–41.
  // The en-US list is empty because it has a text for every ID.
  std::vector<std::pair<int, int>> Skips;  // (first ID, count) of each SKIP2 run
};

// Builds the table once, as a function-local static, on the first call. The returned reference
// stays valid for the rest of the program.
inline const std::vector<Language>& BootMessageTexts() {
  static const std::vector<Language> Languages = {
      {"en-US",
       {
           {1, "English"},
           {2, "USB Floppy"},
           {3, "Internal Hard Drive"},
           {4, "Internal CD/DVD ROM Drive"},
           {5, "USB Hard Drive"},
           {6, "USB CD/DVD ROM Drive"},
           {7, "Network Adapter"},
           {8, "Selected boot image did not Authenticate. Press <Enter> to Continue."},
           {9, "The selected boot device failed. Press <Enter> to Continue."},
           {10, "EFI Floppy"},
           {11, "EFI DVD/CDROM"},
           {12, "EFI Hard Drive"},
           {13, "EFI USB Device"},
           {14, "EFI SCSI Device"},
           {15, "EFI ISCSI Device"},
           {16, "EFI SD/MMC Card"},
           {17, "EFI Embedded MMC Device"},
           {18, "EFI Misc Device"},
           {19, "EFI Network"},
           {20, "Missing String"},
           {21, "F.19"},
           {22, "8532"},
           {23, "05.23.04"},
           {24, "Varnholt Version"},
           {25, "BIOS Build Date"},
           {26, "Processor Type"},
           {27, "System Memory Speed"},
           {28, "Do you want to recovery ROM part? (Caution: Not every OS is bootable in Recovery Mode.)"},
           {29, "Flash Status"},
           {30, "YES,this choice will flash Rom part."},
           {31, "NO, abort Recovery mode and restart system."},
           {32, "NO, boot to OS now."},
           {33, "Rebooting !"},
           {34, "% of the system memory tested OK"},
           {35, "Boot Succeeded - "},
           {36, " has been blocked by the current security policy."},
           {37, "Execution of the selected file has been blocked by the current security policy."},
           {38, " boot failed."},
           {39, "Execution of the selected file boot failed."},
           {40, "Press Esc for boot options"},
           {41, "Esc is pressed. Go to boot options."},
       },
       {}},
      {"fr-FR",
       {
           {1, "Français"},
           {2, "Disquette USB"},
           {3, "Disque dur interne"},
           {4, "Lecteur de CD/DVD-ROM interne"},
           {5, "Disque dur USB"},
           {6, "Unité\u00A0CD/DVD ROM USB"},
           {7, "Adaptateur réseau"},
           {8, "L'image de démarrage sélectionnée n'a pas été authentifiée. Appuyez sur Entrée pour continuer."},
           {9, "Échec du périphérique de démarrage sélectionné. Appuyez sur Entrée pour continuer."},
           {20, "Missing String"},
           {24, "Version d'Varnholt"},
           {25, "BIOS Build Date"},
           {26, "Type de Procédure"},
           {27, "Vitesse de Mémoire Système"},
           {28, "Voulez-vous récupérer ROM part? (Caution: Not every OS is bootable in Recovery Mode.)"},
           {29, "Statut Flash"},
           {30, "Oui, ce choix renouvellera Rom part."},
           {31, "NO, abort Recovery mode and restart system."},
           {32, "NON, démarrez à OS maintenant."},
           {33, "Redémarrez!"},
           {34, "% de la mémoire de système essayée D'ACCORD"},
           {35, "Démarrage Réussi"},
           {36, " has been blocked by the current security policy."},
           {37, "Execution of the selected file has been blocked by the current security policy."},
           {38, " boot failed."},
           {39, "Execution of the selected file boot failed."},
       },
       {{10, 10}, {21, 3}, {40, 2}}},
      {"zh-TW",
       {
           {1, "\uFFF1中文\uFFF0"},
           {2, "USB \uFFF1軟碟\uFFF0"},
           {3, "\uFFF1內建硬碟\uFFF0"},
           {4, "\uFFF1系統內建光碟機\uFFF0"},
           {5, "USB \uFFF1硬碟\uFFF0"},
           {6, "USB CD/DVD \uFFF1光碟機\uFFF0"},
           {7, "\uFFF1內建網路裝置\uFFF0"},
           {8, "\uFFF1選擇的啟動映像檔是尚未被驗證過的\uFFF0. \uFFF1請按\uFFF0 <Enter> \uFFF1鍵繼續\uFFF0"},
           {9, "\uFFF1選擇的啟動裝置失敗\uFFF0. \uFFF1請按 \uFFF0<Enter> \uFFF1鍵繼續\uFFF0"},
           {24, "\uFFF1Kelvaro\uFFF0 EFI \uFFF1版本\uFFF0"},
           {25, "BIOS\uFFF1建立日期\uFFF0"},
           {26, "\uFFF1處理器\uFFF0 \uFFF1型式\uFFF0"},
           {27, "\uFFF1系統記憶體速度\uFFF0"},
           {28, "\uFFF1是否回復快閃記憶體內容\uFFF0? \uFFF1(警告: 並非所有的作業系統皆可在回復模式下開機)\uFFF0"},
           {29, "\uFFF1快閃記憶體狀態\uFFF0"},
           {30, "\uFFF1是，此選項將更新快閃記憶體內容\uFFF0"},
           {31, "\uFFF1否，取消回復模式並重新啟動系統\uFFF0"},
           {32, "\uFFF1否，現在開機進入作業系統\uFFF0"},
           {33, "\uFFF1重新開機\uFFF0!"},
           {34, "%\uFFF1之系統記憶體已測試無誤\uFFF0"},
           {35, "\uFFF1開機成功\uFFF0"},
           {36, " has been blocked by the current security policy."},
           {37, "Execution of the selected file has been blocked by the current security policy."},
           {38, " boot failed."},
           {39, "Execution of the selected file boot failed."},
       },
       {{10, 14}, {40, 2}}},
      {"es-ES",
       {
           {1, "Spanish"},
           {2, "Unidad de disquete USB"},
           {3, "Unidad de disco duro interno"},
           {4, "Unidad interna de CD/DVD ROM"},
           {5, "Unidad de disco duro USB"},
           {6, "Unidad USB de CD/DVD ROM"},
           {7, "Adaptador de red"},
           {8, "La imagen de arranque seleccionada no superó la autenticación. Presione <Intro> para continuar."},
           {9, "Falló el dispositivo de arranque seleccionado. Presione <Intro> para continuar."},
           {24, "Versión de Varnholt"},
           {25, "Fecha de BIOS Buile"},
           {26, "Tipo de Procesador"},
           {27, "Velocidad de Memoria de Sistema"},
           {28, "Quiere recuperar la parte ROM? Caution: Not every OS is bootable in Recovery Mode.)"},
           {29, "Estados de la Flash"},
           {30, "Si, esta opción se flasheara la parte de Rom."},
           {31, "NO, abort Recovery mode and restart system."},
           {32, "No, iniciar sistema operativo ahora."},
           {33, "Reiniciar!"},
           {34, "% de la memoria del sistema testeado OK"},
           {35, "Arranque satisfactorio"},
           {36, " has been blocked by the current security policy."},
           {37, "Execution of the selected file has been blocked by the current security policy."},
           {38, " boot failed."},
           {39, "Execution of the selected file boot failed."},
       },
       {{10, 14}, {40, 2}}},
      {"zh-CN",
       {
           {1, "\uFFF1簡中\uFFF0"},
           {2, "USB \uFFF1软盘\uFFF0"},
           {3, "\uFFF1内置硬盘驱动器\uFFF0"},
           {4, "\uFFF1系统内置光驱\uFFF0"},
           {5, "USB \uFFF1硬盘\uFFF0"},
           {6, "USB CD/DVD \uFFF1光驱\uFFF0"},
           {7, "\uFFF1内置网络设备\uFFF0"},
           {8, "\uFFF1选择的启动映像是尚未被验证过的\uFFF0.\uFFF1请按\uFFF0<Enter>\uFFF1键继续\uFFF0"},
           {9, "\uFFF1选择的设备启动失败\uFFF0.\uFFF1请按\uFFF0<Enter>\uFFF1键继续\uFFF0."},
           {24, "\uFFF1Kelvaro\uFFF0 EFI \uFFF1版本\uFFF0"},
           {25, "BIOS\uFFF1建立日期\uFFF0"},
           {26, "\uFFF1处理器\uFFF0 \uFFF1型号\uFFF0"},
           {27, "\uFFF1系统内存速度\uFFF0"},
           {28, "\uFFF1是否回复快闪内存内容\uFFF0? \uFFF1(警告：并非所有的操作系统皆可在回复模式下启动)\uFFF0"},
           {29, "\uFFF1快闪内存状态\uFFF0"},
           {30, "\uFFF1是，此选项将更新快闪内存内容\uFFF0"},
           {31, "\uFFF1否，取消回复模式并重新启动系统\uFFF0"},
           {32, "\uFFF1否，现在启动进入操作系统\uFFF0"},
           {33, "\uFFF1重新启动\uFFF0!"},
           {34, "%\uFFF1之系统内存已测试无误\uFFF0"},
       },
       {{10, 14}, {35, 7}}},
  };
  // Languages appear in the order the package block must hold them: en-US, fr-FR, zh-TW, es-ES,
  // zh-CN.
  return Languages;
}

// UTF-8 to UTF-16 (the texts are all in the basic multilingual plane).
inline std::u16string Utf16(const char* Utf8) {
  // Holds only the code units, with no terminator, so it can be compared directly with the parsed
  // package text.
  std::u16string Out;
  // Reads the bytes as unsigned so that lead bytes of 0x80 and above compare as large values in
  // the tests below, not as negative chars.
  const auto* P = reinterpret_cast<const unsigned char*>(Utf8);
  // Stops at the literal's terminating NUL; every multi-byte step below moves past all bytes of
  // its sequence, so the loop stays on lead bytes.
  while (*P != 0) {
    // A byte below 0x80 is a complete one-byte sequence and maps to the same code unit.
    if (*P < 0x80) {
      Out += static_cast<char16_t>(*P++);
    } else if ((*P & 0xE0) == 0xC0) {
      // A lead byte 110xxxxx gives five bits, shifted up by 6, and the continuation byte gives
      // six. For example, É is C3 89: (0x03 << 6) | 0x09 = 0xC9.
      Out += static_cast<char16_t>(((P[0] & 0x1F) << 6) | (P[1] & 0x3F));
      P += 2;
    } else {
      // Any other lead byte is decoded as a three-byte sequence, giving four bits from the lead
      // byte and six from each of the next two. For example, 中 is E4 B8 AD: (0x4 << 12) | (0x38 <<
      // 6) | 0x2D = 0x4E2D. No four-byte branch exists, since the texts stay in the basic plane.
      Out += static_cast<char16_t>(((P[0] & 0x0F) << 12) | ((P[1] & 0x3F) << 6) | (P[2] & 0x3F));
      P += 3;
    }
  }
  // Each character yields exactly one UTF-16 code unit, so the result's length is the number of
  // characters in the text.
  return Out;
}

}  // namespace expected
