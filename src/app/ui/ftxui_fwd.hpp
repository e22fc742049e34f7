#pragma once

// FTXUI's handle types for headers that only pass them around. A component
// or an element is a shared pointer, so declaring it needs none of FTXUI's
// headers, which are heavy to parse in every file that includes ours. The
// aliases are FTXUI's own, word for word: a redeclaration of an alias to
// the same type is allowed, so either header may come first.

#include <functional>
#include <memory>
#include <vector>

namespace ftxui {

class ComponentBase;
using Component = std::shared_ptr<ComponentBase>;
using Components = std::vector<Component>;

class Node;
using Element = std::shared_ptr<Node>;
using Elements = std::vector<Element>;
using Decorator = std::function<Element(Element)>;

struct Event;
class ConstStringRef;

}  // namespace ftxui
