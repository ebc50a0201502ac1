// Post codes: one-byte progress markers sent to every sink the platform enables (the post-code
// port, a CMOS mirror byte, the on-screen debug code, a trace-hub text line), and the optional
// on-screen debug code itself, whose on/off state lives in the variable "H19DebugCode".
#pragma once

#include "uefi/Base.h"

inline constexpr UINT16 PostCodePort = 0x80;
inline constexpr BOOLEAN PostCodeCmosMirror = TRUE;
inline constexpr BOOLEAN PostCodeTraceHubText = TRUE;
inline constexpr UINT8 PostCodeOptions = 0x08;  // bit 3: post codes enabled

inline constexpr UINT8 CmosIndexPort = 0x70;
inline constexpr UINT8 CmosDataPort = 0x71;
inline constexpr UINT8 PostCodeCmosIndex = 0x73;

// Codes that end the on-screen display.
inline constexpr UINT32 DebugCodeEndA = 0xFB;
inline constexpr UINT32 DebugCodeEndB = 0x34;
// Written to "H19DebugCode" when the display is switched on: on, with the screen modes switched.
inline constexpr UINT8 DebugCodeSwitchedOn = 0x11;
inline constexpr UINT8 DebugCodeModeSwitch = 0x10;

inline constexpr EFI_GUID DebugCodeHobGuid = {
    0x2021C41A, 0xC0BD, 0x4B22, {0xA0, 0x20, 0x35, 0xC0, 0x94, 0xD3, 0xBF, 0x3A}};
inline constexpr EFI_GUID DebugCodeVariableGuid = {
    0x30FEF3A5, 0xBA29, 0x4767, {0x9F, 0x11, 0x7C, 0x7F, 0xD6, 0x06, 0xFF, 0xA6}};
inline constexpr CHAR16 DebugCodeVariableName[] = u"H19DebugCode";
// Boot-service and runtime access, volatile.
inline constexpr UINT32 DebugCodeVariableAttributes = 6;

// Sends Code to every enabled sink in order; returns Code.
UINT32 PostCodeEmit(UINT32 Code);
BOOLEAN PostCodeOutputEnabled();
// Shows Code in the top right corner of the console while the display is on; always EFI_SUCCESS.
EFI_STATUS DebugCodeShow(UINT32 Code);
// Index byte to IndexPort, then data byte to DataPort, with interrupts off in between; the
// interrupt flag is turned back on only when it was on before.
VOID IndexedPortWrite8(UINT8 IndexPort, UINT8 DataPort, UINT8 Index, UINT8 Data);
// Two upper-case hexadecimal digits of the low byte of Code and a terminator.
VOID HexByteToText(UINT32 Code, CHAR16 Text[3]);
// The trace-hub transport; a null sink in this configuration (EFI_UNSUPPORTED).
EFI_STATUS TraceHubTextOut(UINT32 Kind, const CHAR8* Text, UINTN Length);
