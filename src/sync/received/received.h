// What is received: the state an item travels as (read here to compare and
// merge, and by the push to send), pulled states written into the tables
// kind by kind, with the rules a received note must keep, and conflicting
// changes merged field by field against the merge base or kept as copies.
// This header only says what the road is for; include the header you use.
#pragma once
