// The agents' door: the loopback HTTP endpoint speaking the agents'
// protocol, its keys (stored hashed), the activity log, the tool table with
// note, event and space tools, Markdown read and written for agents, and the
// bridge that a separate agent process starts. This header only says what the
// area is for; include the header of the piece you use.
#pragma once
