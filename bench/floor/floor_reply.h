// What the floor clients share: the code of the last line of a complete SMTP reply.
#pragma once
#include <stddef.h>

// The code of the reply in data[0, length) once its last line ("NNN " ... CR LF) is there;
// 0 while it is incomplete, -1 when what came is no reply.
int FloorReplyCode(const char* data, size_t length);
