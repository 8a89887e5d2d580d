// The run-time of the object model: class descriptors, the operations a
// class answers by name, its attribute table, and the class registry.
//
// Every class declares itself with OAK_CLASS(Name, Base) inside its body and
// defines its descriptor in its .cc file with OAK_DEFINE_CLASS. The
// descriptor names the operations that other objects invoke by name (targets
// and actions, delegates, data sources, comparators, thread bodies ...):
//
//   OAK_DEFINE_CLASS(NSString, NSObject,
//     .methods({oak::method("compare:", &NSString::compare),
//               oak::method("trim", &NSString::trim)}))
//
// Ordinary C++ calls stay ordinary calls; only what is called by name is
// registered. Lookups walk the class chain, so subclasses inherit the
// operations of their bases.
//
// Threading: descriptors are built once (function-local statics) and only
// read afterwards; the registry is filled during static initialisation.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace oak {

class NSObject;
class NSNumber;

// An operation name in keyword form, "setValue:inRow:column:".
using SEL = const char*;

// One argument or result of an operation invoked by name: an object
// reference, an integer or a real. An operation that yields an integer or a
// bool (compare:, applicationShouldTerminate:) is read through `integer`.
struct Word {
  NSObject* object = nullptr;
  int64_t integer = 0;
  double real = 0;

  Word() = default;
  Word(std::nullptr_t) {}
  template <class T, std::enable_if_t<std::is_convertible_v<T*, NSObject*>, int> = 0>
  Word(T* o) : object(o) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  Word(T i) : integer(static_cast<int64_t>(i)), real(static_cast<double>(i)) {}
  Word(double d) : integer(static_cast<int64_t>(d)), real(d) {}
  Word(float d) : Word(static_cast<double>(d)) {}
};

// An operation a class answers by name: its text, how many arguments it
// takes, and the adaptor that unpacks the words and calls the C++ member.
struct Method {
  std::string name;
  int argc = 0;
  std::function<Word(NSObject* self, const Word* args)> imp;
};

// Attribute types for valueForKey: / setValue:forKey:.
enum class FieldType { Bool, UInt8, Int8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float, Double, Object };

// One published attribute: its name, type and how to reach it in an object.
struct Field {
  std::string name;
  FieldType type;
  std::function<void*(NSObject*)> address;  // the field's storage
  // Object fields are held as Ref<T>; these read and assign them.
  std::function<NSObject*(NSObject*)> getObject;
  std::function<void(NSObject*, NSObject*)> setObject;
};

class Class;

// What OAK_DEFINE_CLASS collects before the descriptor is made.
struct ClassSpec {
  std::vector<Method> methodList;
  std::vector<Field> fieldList;
  ClassSpec&& methods(std::vector<Method> m) && {
    methodList = std::move(m);
    return std::move(*this);
  }
  ClassSpec&& fields(std::vector<Field> f) && {
    fieldList = std::move(f);
    return std::move(*this);
  }
};

class Class {
 public:
  using Factory = NSObject* (*)();

  Class(const char* name, Class* super, Factory factory, ClassSpec contents);

  const char* name() const { return name_; }
  Class* superclass() const { return super_; }

  // A new uninitialised instance with count 1 (the class's alloc), or null
  // for abstract classes.
  NSObject* createInstance() const { return factory_ ? factory_() : nullptr; }

  // The operation named `sel` in this class or the nearest base, or null.
  const Method* lookup(std::string_view sel) const;
  // The attribute named `key` in this class or the nearest base, or null.
  const Field* field(std::string_view key) const;

  bool isSubclassOf(const Class* other) const;

  // Adds operations answered by name to a descriptor defined in another
  // file (OAK_EXTEND_CLASS): the part of a class that lives in a layer of
  // its own, such as the workspace's menu actions. An operation the class
  // names already keeps its first definition. Only for static initialisers,
  // before any lookup.
  void addMethods(std::vector<Method> methods);

 private:
  const char* name_;
  Class* super_;
  Factory factory_;
  std::vector<std::unique_ptr<std::string>> methodNames_;  // keys of methods_
  std::unordered_map<std::string_view, Method> methods_;
  std::vector<Field> fields_;
};

// The one lasting copy of an operation name: equal names give the same
// pointer, valid for the whole run.
SEL selectorNamed(std::string_view name);

// The class registry: every class defined with OAK_DEFINE_CLASS is entered
// under its name when the program starts.
Class* classNamed(std::string_view name);
bool registerClass(Class* c);

// ---- adaptors from words to C++ parameters and back -------------------------

namespace detail {

template <class T>
T fromWord(const Word& w) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_pointer_v<U>) {
    using Pointee = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<Pointee, NSObject>) {
      return w.object;
    } else if constexpr (std::is_base_of_v<NSObject, Pointee>) {
      return dynamic_cast<U>(w.object);
    } else if constexpr (std::is_same_v<Pointee, char>) {
      return reinterpret_cast<U>(w.object);  // never used for text
    } else {
      static_assert(std::is_base_of_v<NSObject, Pointee>, "operations invoked by name take objects or numbers");
      return nullptr;
    }
  } else if constexpr (std::is_same_v<U, bool>) {
    return w.integer != 0;
  } else if constexpr (std::is_floating_point_v<U>) {
    return static_cast<U>(w.real);
  } else {
    return static_cast<U>(w.integer);
  }
}

template <class R>
Word toWord(R&& r) {
  using U = std::remove_cv_t<std::remove_reference_t<R>>;
  if constexpr (std::is_pointer_v<U>) {
    return Word(static_cast<NSObject*>(r));
  } else if constexpr (requires { r.get(); }) {
    return Word(static_cast<NSObject*>(r.get()));  // a Ref<T> returned by value stays borrowed from its owner
  } else {
    return Word(r);
  }
}

template <class F>
struct MemberTraits;
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...)> {
  using Self = C;
  using Result = R;
  using Args = std::tuple<A...>;
  static constexpr int argc = sizeof...(A);
};
template <class C, class R, class... A>
struct MemberTraits<R (C::*)(A...) const> : MemberTraits<R (C::*)(A...)> {};

template <class F, std::size_t... I>
Word invokeMember(F fn, NSObject* self, const Word* args, std::index_sequence<I...>) {
  using T = MemberTraits<F>;
  auto* obj = static_cast<typename T::Self*>(self);
  if constexpr (std::is_void_v<typename T::Result>) {
    (obj->*fn)(fromWord<std::tuple_element_t<I, typename T::Args>>(args[I])...);
    return Word();
  } else {
    return toWord((obj->*fn)(fromWord<std::tuple_element_t<I, typename T::Args>>(args[I])...));
  }
}

template <class L>
struct LambdaTraits : LambdaTraits<decltype(&L::operator())> {};
template <class L, class R, class S, class... A>
struct LambdaTraits<R (L::*)(S, A...) const> {
  using Self = std::remove_pointer_t<S>;
  static constexpr int argc = sizeof...(A);
  template <class F, std::size_t... I>
  static Word call(const F& f, NSObject* self, const Word* args, std::index_sequence<I...>) {
    auto* obj = static_cast<Self*>(self);
    if constexpr (std::is_void_v<R>) {
      f(obj, fromWord<A>(args[I])...);
      return Word();
    } else {
      return toWord(f(obj, fromWord<A>(args[I])...));
    }
  }
  using Indices = std::index_sequence_for<A...>;
};

}  // namespace detail

// An operation answered by a member function.
template <class F, std::enable_if_t<std::is_member_function_pointer_v<F>, int> = 0>
Method method(const char* name, F fn) {
  using T = detail::MemberTraits<F>;
  return Method{name, T::argc, [fn](NSObject* self, const Word* args) {
                  return detail::invokeMember(fn, self, args, std::make_index_sequence<T::argc>{});
                }};
}

// An operation answered by a lambda whose first parameter is the receiver:
//   oak::lambda("hWnd", [](NSControl* c) { return c->hWnd(); })
template <class L>
Method lambda(const char* name, L l) {
  using T = detail::LambdaTraits<L>;
  return Method{name, T::argc,
                [l](NSObject* self, const Word* args) { return T::call(l, self, args, typename T::Indices{}); }};
}

// ---- attribute tables -------------------------------------------------------

namespace detail {
template <class T>
struct RefTarget;
}  // namespace detail

// A published attribute held in a plain member (integers, reals).
template <class C, class M>
Field field(const char* name, M C::*member) {
  FieldType t;
  if constexpr (std::is_same_v<M, bool>) {
    t = FieldType::Bool;
  } else if constexpr (std::is_same_v<M, uint8_t>) {
    t = FieldType::UInt8;
  } else if constexpr (std::is_same_v<M, int8_t> || std::is_same_v<M, char>) {
    t = FieldType::Int8;
  } else if constexpr (std::is_same_v<M, int16_t>) {
    t = FieldType::Int16;
  } else if constexpr (std::is_same_v<M, uint16_t>) {
    t = FieldType::UInt16;
  } else if constexpr (std::is_same_v<M, int32_t>) {
    t = FieldType::Int32;
  } else if constexpr (std::is_same_v<M, uint32_t>) {
    t = FieldType::UInt32;
  } else if constexpr (std::is_same_v<M, int64_t>) {
    t = FieldType::Int64;
  } else if constexpr (std::is_same_v<M, uint64_t>) {
    t = FieldType::UInt64;
  } else if constexpr (std::is_same_v<M, float>) {
    t = FieldType::Float;
  } else if constexpr (std::is_same_v<M, double>) {
    t = FieldType::Double;
  } else {
    static_assert(sizeof(M) == 0, "object fields are published with objectField");
  }
  return Field{name, t, [member](NSObject* o) -> void* { return &(static_cast<C*>(o)->*member); }, {}, {}};
}

// A published attribute held in a Ref<T> member.
template <class C, class R>
Field objectField(const char* name, R C::*member) {
  using T = std::remove_pointer_t<decltype(std::declval<R>().get())>;
  return Field{name,
               FieldType::Object,
               {},
               [member](NSObject* o) -> NSObject* { return (static_cast<C*>(o)->*member).get(); },
               [member](NSObject* o, NSObject* v) { (static_cast<C*>(o)->*member) = dynamic_cast<T*>(v); }};
}

}  // namespace oak

// Declares the class-level members of an object class. Put it first in the
// class body: `class NSString : public NSObject { OAK_CLASS(NSString, NSObject) ... };`
#define OAK_CLASS(Name, Base)                                        \
 public:                                                             \
  using Super = Base;                                                \
  static ::oak::Class* classObject();                                \
  ::oak::Class* isa() const override { return Name::classObject(); } \
  static Name* alloc() { return ::oak::allocInstance<Name>(); }      \
                                                                     \
 private:

// Defines the descriptor of a class and enters it in the registry. The
// optional third argument is a ClassSpec built with .methods({...}) and
// .fields({...}).
#define OAK_DEFINE_CLASS(Name, Base, ...)                                                            \
  ::oak::Class* Name::classObject() {                                                                \
    static ::oak::Class c(                                                                           \
        #Name, Base::classObject(), &::oak::instanceFactory<Name>, ::oak::ClassSpec {} __VA_ARGS__); \
    return &c;                                                                                       \
  }                                                                                                  \
  [[maybe_unused]] static const bool oak_registered_##Name = ::oak::registerClass(Name::classObject())

// Adds the operations of `Part` (a word naming the file's part of the class)
// to the descriptor of a class defined elsewhere:
//   OAK_EXTEND_CLASS(OxWorkspace, menus, {oak::method("menuFileQuit:", ...)});
#define OAK_EXTEND_CLASS(Name, Part, ...)                           \
  [[maybe_unused]] static const bool oak_extended_##Name##_##Part = \
      (Name::classObject()->addMethods(std::vector<::oak::Method> __VA_ARGS__), true)

// As OAK_DEFINE_CLASS for a class that is never created by name (no factory).
#define OAK_DEFINE_ABSTRACT_CLASS(Name, Base, ...)                             \
  ::oak::Class* Name::classObject() {                                          \
    static ::oak::Class c(                                                     \
        #Name, Base::classObject(), nullptr, ::oak::ClassSpec {} __VA_ARGS__); \
    return &c;                                                                 \
  }                                                                            \
  [[maybe_unused]] static const bool oak_registered_##Name = ::oak::registerClass(Name::classObject())
