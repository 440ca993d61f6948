// What the launcher asks of the game: its account signature, whether it runs, and its launch.
#pragma once

#include <string>

#include "platform/Process.h"

namespace dockgate {

// The game process that the launcher started: handles and ids, all zero before a launch.
using GameProcess = platform::ProcessInformation;

// The one program-wide record. LaunchGame fills it on the check worker; the shutdown closes
// its handles on the window's thread after the worker has ended.
GameProcess& ProgramGameProcess();

// Reads "MPAccountNameSig" under HKCU "Software\Microsoft\Microsoft Games\Freelancer\1.0".
// False when the key cannot be opened (signature unchanged). Otherwise true, with signature
// set to the value when it is a REG_SZ of exactly 36 bytes and emptied when it is not.
bool ReadAccountSignature(std::string& signature);

// True while the game's mutex "FreelancerClient" exists. Never holds the mutex afterwards.
bool IsGameRunning();

// Closes the handles of an earlier launch, clears the record and starts commandLine.
// True when the process was created; on failure the record is all zero.
bool LaunchGame(GameProcess& record, std::string& commandLine);

// True when the record holds a launched process that has ended, or whose exit code cannot be
// read. False for a record without a process.
bool HasGameExited(const GameProcess& record);

// Closes the thread handle, then the process handle, each when not 0. The game runs on.
void CloseGameProcessHandles(GameProcess& record);

}  // namespace dockgate
