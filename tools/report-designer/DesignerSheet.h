// What the report designer knows of the sheet it lays out: the sheet's
// fields with their labels, in declaration order, read from the working
// directory's configuration (OxWorkspace::readConfiguration: "conf/cro.oak",
// else its compiled copy). Only the definition is read; no records, no
// windows.
//
// Ownership: plain values. Threading: main thread (it uses the current
// deferred-release pool).
#pragma once

#include <string>
#include <vector>

#include "report/OxLayout.h"

namespace oak::designer {

struct DesignerSheet {
  bool found = false;   // the configuration declares the sheet
  std::string name;     // its name (also when it was asked for by its title)
  std::string title;    // its title, as its tab shows it
  std::string problem;  // why the fields are unknown (no configuration, no such sheet)
  std::vector<OxLayoutField> fields;

  // Reads the sheet named `name` from the configuration of the current
  // working directory, or else the one titled so (its tab's label, in any
  // case: "contacts" finds the sheet "contact" titled "Contacts"). When
  // none is, the problem lists the sheets the configuration declares.
  static DesignerSheet read(const std::string& name);

  bool hasField(const std::string& name) const;
};

}  // namespace oak::designer
