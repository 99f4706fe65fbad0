// Imports: calendar files and links read into a calendar, subscriptions
// that refresh a linked calendar, holidays (national and municipal), the
// online calendar's import, and the ZIP reader those files may come in. This
// header only says what the area is for; include the header of the piece you
// use.
#pragma once
