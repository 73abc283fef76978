#pragma once
// Text, number and size formatting.
#include <QString>
#include <cstdint>

// The system's message for an error code, without its trailing line break.
// primaryLanguage 9 asks for English; the system's texts here are its own.
QString GetSystemErrorText(int32_t code, int primaryLanguage = 9);
