// The dispatcher: the one table of every command the page may call (which
// area owns each name, synchronous or not, on which pool), the decoding of
// arguments, and the seam through which each area registers its handlers. It
// knows no area. This header only says what the area is for; include
// dispatch/dispatcher.h or dispatch/command_table.h.
#pragma once
