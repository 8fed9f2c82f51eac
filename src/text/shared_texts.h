// The ids of the texts both programs share (shared_texts.rc): a range of their own,
// apart from the window's and the console's.
#pragma once

#define IDS_HOLDS_PART 3000
#define IDS_HOLDS_SENT 3001
#define IDS_HOLDS_FORMAT 3002
#define IDS_HOLDS_WRITE 3003
#define IDS_HOLDS_STORED 3004
#define IDS_HOLDS_UNKNOWN 3005
