/*
 * Walks the buffer line by line, passing over the hyphenated lines of a multi-line reply until one
 * without a hyphen gives the code.
 */
#include "floor_reply.h"

#include <ctype.h>
#include <string.h>

int FloorReplyCode(const char* data, size_t length) {
    size_t start = 0;
    while (start < length) {
        const char* newline = memchr(data + start, '\n', length - start);
        if (!newline) return 0;
        const char* line = data + start;
        const size_t size = (size_t)(newline - line) + 1;
        /* size counts the newline, so 5 is the shortest valid line, such as "250\r\n". */
        if (size < 5 || !isdigit((unsigned char)line[0]) || !isdigit((unsigned char)line[1]) ||
            !isdigit((unsigned char)line[2]) || (line[3] != ' ' && line[3] != '-' && line[3] != '\r'))
            return -1;
        if (line[3] != '-') return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        start += size;
    }
    return 0;
}
