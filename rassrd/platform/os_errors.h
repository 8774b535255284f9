// The operating system's return codes, named once.
#pragma once

#include "rassrd/platform/types.h"

constexpr ApiRet kNoError = 0;
constexpr ApiRet kErrorInvalidFunction = 1;
constexpr ApiRet kErrorFileNotFound = 2;
constexpr ApiRet kErrorPathNotFound = 3;
constexpr ApiRet kErrorTooManyOpenFiles = 4;
constexpr ApiRet kErrorAccessDenied = 5;
constexpr ApiRet kErrorInvalidHandle = 6;
constexpr ApiRet kErrorNotEnoughMemory = 8;
constexpr ApiRet kErrorInvalidAccess = 12;
constexpr ApiRet kErrorInvalidDrive = 15;
constexpr ApiRet kErrorCurrentDirectory = 16;
constexpr ApiRet kErrorNoMoreFiles = 18;
constexpr ApiRet kErrorWriteFault = 29;
constexpr ApiRet kErrorReadFault = 30;
constexpr ApiRet kErrorGenFailure = 31;
constexpr ApiRet kErrorSharingViolation = 32;
constexpr ApiRet kErrorNotSupported = 50;
constexpr ApiRet kErrorFileExists = 80;
constexpr ApiRet kErrorCannotMake = 82;
constexpr ApiRet kErrorInvalidParameter = 87;
constexpr ApiRet kErrorOpenFailed = 110;
constexpr ApiRet kErrorBufferOverflow = 111;
constexpr ApiRet kErrorDiskFull = 112;
constexpr ApiRet kErrorNoMoreSearchHandles = 113;
constexpr ApiRet kErrorInsufficientBuffer = 122;
constexpr ApiRet kErrorInvalidName = 123;
constexpr ApiRet kErrorInvalidLevel = 124;
constexpr ApiRet kErrorModNotFound = 126;
constexpr ApiRet kErrorProcNotFound = 127;
constexpr ApiRet kErrorNegativeSeek = 131;
constexpr ApiRet kErrorSemOwnerDied = 105;
constexpr ApiRet kErrorTooManySemRequests = 103;
constexpr ApiRet kErrorNotOwner = 288;
constexpr ApiRet kErrorSemNotFound = 187;
constexpr ApiRet kErrorAlreadyExists = 183;
constexpr ApiRet kErrorBadExeFormat = 193;
constexpr ApiRet kErrorEnvvarNotFound = 203;
constexpr ApiRet kErrorFilenameExcedRange = 206;
constexpr ApiRet kErrorTimeout = 640;
