// The main program's copy commands, carried out by fetch workers. A command
// only hands its copy to a worker, so the next one starts while it runs: each
// read waits its round trip, and a second copy keeps the cable busy meanwhile.
// Each worker has its own file-service connection to the device in session.
// The replies go out from the window thread, strictly in the order the
// commands came, whichever copy ends first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "CommandText.h"
#include "MobileDevice.h"
#include "WindowMessages.h"

// Posted to the connector's window by a worker whose copy has ended.
inline constexpr wm::UINT WM_FETCH_DONE = wm::WM_USER + 0x20;
// Copies carried out at once; a command beyond them waits in its handler for one to end.
inline constexpr std::size_t FetchWorkers = 2;
// How long the copies on a device that has gone, or abandoned at shutdown, may take to end.
inline constexpr std::chrono::milliseconds FetchEndWait{5000};
// A close lets the copies in flight finish, for at most this long.
inline constexpr std::chrono::milliseconds FetchCloseWait{30000};

// On the window thread: carries out one command. Every recognised one is
// answered "2" in its turn; a failed one first lets the detach of a device
// that has gone through, so the main program learns of the loss first.
void TakeCommand(const px::ConnectorCommand& command);
// On the window thread (WM_FETCH_DONE): "2" for each command at the head of
// the line whose copy has ended.
void AnswerFetches();
// On the window thread, when the device in session has gone, before "3": the
// copies on it are given up and have ended (bounded) once this returns.
// Their "2"s follow the "3".
void EndSessionFetches();
// On the window thread, once the message loop has ended: copies in flight are
// given up when the main window has gone, otherwise let finish (bounded) and
// answered; the workers end.
void EndFetches();

// Byte-range copy of imagesize bytes at offset into the local file, which
// then holds what arrived; `abandon`, when given, is asked between pieces.
// Nothing is written when the device file cannot be opened. True when the
// whole range arrived.
[[nodiscard]] bool CopyRangeToFile(afc_connection* hAFC, const std::string& inputpath, const std::string& outputpath,
                                   std::uint32_t offset, std::uint32_t imagesize,
                                   const std::function<bool()>& abandon = {});
