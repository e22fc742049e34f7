#pragma once

namespace tavik::vorla {

// The only status the agent service answers a successful call with.
inline constexpr int HTTP_OK = 200;
// Either of these from the user endpoint means the token was refused: log in.
inline constexpr int HTTP_UNAUTHORIZED = 401;
inline constexpr int HTTP_FORBIDDEN = 403;

// Page size of the service's paged lists; a shorter page is the last one.
inline constexpr int ITEMS_PER_PAGE = 16;
// Paged listings give up after this many pages, so a service that keeps
// answering with full pages cannot keep the client busy for ever.
inline constexpr int MAX_PAGES = 100;

}  // namespace tavik::vorla
