// The table without the network: every row found by each of its names, each type on each side,
// and what is made from a sided type living on after it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/participant.hpp"
#include "core_types/served_types.hpp"
#include "samples.hpp"

namespace
{

namespace mw = core_middleware;
using core_types::side;

const char * name_of(side s) { return s == side::c ? "c" : "cpp"; }

TEST(served_types, EveryRowIsFoundByItsRosShortBareAndDdsNamesAndHasASample)
{
  ASSERT_EQ(core_types::served_types().size(), samples().size());
  for (const auto & type : core_types::served_types()) {
    const std::string name = type.name;
    EXPECT_EQ(core_types::find_served_type(name), &type) << name;
    const std::string bare = name.substr(name.rfind('/') + 1);
    EXPECT_EQ(core_types::find_served_type(bare), &type) << name;
    EXPECT_EQ(core_types::find_served_type("core/" + bare), &type) << name;
    for (const side s : {side::c, side::cpp}) {
      const auto sided = core_types::on_side(type, s);
      EXPECT_EQ(sided->served, &type);
      const std::string dds = mw::dds_type_name(*sided->middleware.callbacks);
      EXPECT_EQ(core_types::find_served_type_by_dds_name(dds), &type) << dds;
      // The fields and the storage are of the side asked for, and of the same type.
      EXPECT_EQ(sided->fields.is_c(), s == side::c) << name << " " << name_of(s);
      EXPECT_EQ(sided->middleware.storage.is_c(), s == side::c) << name << " " << name_of(s);
      EXPECT_EQ(sided->middleware.storage.name(), name) << name_of(s);
    }
  }
  EXPECT_EQ(core_types::find_served_type("core/msg/Nope"), nullptr);
  EXPECT_EQ(core_types::find_served_type("other/RobotReport"), nullptr);
  EXPECT_EQ(core_types::find_served_type("core/srv/RobotReport"), nullptr);
  EXPECT_EQ(core_types::find_served_type(""), nullptr);
  EXPECT_EQ(core_types::find_served_type_by_dds_name("RobotReport"), nullptr);
}

// Messages and data types hold the description by value: the sided type they were made from
// may go first (AddressSanitizer would catch a reference into it).
TEST(served_types, MessagesAndDataTypesOutliveTheSidedTypeTheyWereMadeFrom)
{
  for (const auto & s : samples()) {
    const auto & type = *core_types::find_served_type(s.type);
    for (const side sd : {side::c, side::cpp}) {
      const auto fields = core_types::on_side(type, sd)->fields;
      mw::message m(core_types::on_side(type, sd)->middleware.storage);
      core_introspection::from_yaml(fields, core_introspection::parse_values(s.yaml), m.get());
      const std::string yaml = core_introspection::to_yaml(fields, m.get());

      std::unique_ptr<mw::CallbacksDataType> data_type;
      {
        const auto sided = core_types::on_side(type, sd);
        data_type = std::make_unique<mw::CallbacksDataType>(sided->middleware);
      }
      void * data = data_type->createData();
      core_introspection::from_yaml(fields, core_introspection::parse_values(s.yaml), data);
      EXPECT_EQ(core_introspection::to_yaml(fields, data), yaml) << s.type << " " << name_of(sd);
      data_type->deleteData(data);
    }
  }
}

TEST(served_types, ServiceMessagesAreTheServiceRecordsWithTheFieldsOfTheServedTypes)
{
  ASSERT_EQ(core_types::served_services().size(), 1u);
  const auto & service = core_types::served_services()[0];
  EXPECT_EQ(core_types::find_served_service("DynamicParam"), &service);
  EXPECT_EQ(core_types::find_served_service("core/srv/DynamicParam"), &service);
  EXPECT_EQ(core_types::find_served_service("core/DynamicParam"), &service);
  EXPECT_EQ(core_types::find_served_service("core/srv/Nope"), nullptr);
  for (const side s : {side::c, side::cpp}) {
    const auto sided = core_types::on_side(service, s);
    EXPECT_EQ(sided.request->served, core_types::find_served_type("DynamicParam_Request"));
    EXPECT_EQ(sided.response->served, core_types::find_served_type("DynamicParam_Response"));
    EXPECT_EQ(sided.middleware.request.callbacks, sided.request->middleware.callbacks);
    EXPECT_EQ(sided.middleware.response.callbacks, sided.response->middleware.callbacks);
    EXPECT_EQ(
      mw::dds_type_name(*sided.middleware.request.callbacks),
      "core::srv::dds_::DynamicParam_Request_");
    EXPECT_EQ(
      mw::dds_type_name(*sided.middleware.response.callbacks),
      "core::srv::dds_::DynamicParam_Response_");
    EXPECT_EQ(sided.middleware.request.storage.is_c(), s == side::c);
    EXPECT_EQ(sided.middleware.response.storage.name(), "core/srv/DynamicParam_Response");
  }
}

}  // namespace
