// Export macro of the data-file class library: its classes are exported whole (members and virtual tables).
#pragma once

#define RECORDKIT_API [[gnu::visibility("default")]]
